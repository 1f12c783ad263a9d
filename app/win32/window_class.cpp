/*
 * Registers a window class with the system the first time its name comes, keeping the names seen
 * in a set behind a mutex.
 */
#include "app/win32/window_class.h"

#include <mutex>
#include <set>
#include <string>

namespace namecopy {

void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, HICON icon, HICON smallIcon) {
    static std::mutex mutex;
    static std::set<std::wstring> registered;
    const std::lock_guard lock(mutex);
    // A later call with the same name changes nothing, whatever procedure or icons it brings.
    if (!registered.insert(name).second) return;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hIcon = icon;
    windowClass.hIconSm = smallIcon;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = name;
    ::RegisterClassExW(&windowClass);
}

}  // namespace namecopy
