#include "app/win32/dpi.h"

namespace namecopy {
namespace {

template <typename Function>
Function User32Function(const char* name) {
    // Looked up, not linked: older systems lack them, and the program must start
    // there too.
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name)));
}

}  // namespace

UINT DpiOf(HWND window) {
    using ForWindow = UINT(WINAPI*)(HWND);
    using ForSystem = UINT(WINAPI*)();
    static const auto forWindow = User32Function<ForWindow>("GetDpiForWindow");
    static const auto forSystem = User32Function<ForSystem>("GetDpiForSystem");
    if (window && forWindow) {
        if (const UINT dpi = forWindow(window)) return dpi;
    }
    if (forSystem) return forSystem();
    const HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : kDesignedDpi;
}

}  // namespace namecopy
