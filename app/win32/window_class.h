#pragma once
// What every window class of the program shares: one registration and one window
// procedure, which hands each message to the object the window was made for.

#include <windows.h>

namespace namecopy {

// Registers the class once in the process; the icons may be null.
void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, HICON icon = nullptr,
                         HICON smallIcon = nullptr);

// The window procedure of a class whose windows are made with CreateWindowExW(...,
// object): the object is kept with its window from WM_NCCREATE on and receives every
// message through `Receive(HWND, UINT, WPARAM, LPARAM)`.
template <class Window>
LRESULT CALLBACK WindowProcedureOf(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE)
        ::SetWindowLongPtrW(
            window, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* self = reinterpret_cast<Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->Receive(window, message, wParam, lParam)
                : ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace namecopy
