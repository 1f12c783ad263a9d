// The program: one window, run until it is closed. It reads no command line,
// settings or saved state, and saves nothing.

#include <windows.h>

#include <commctrl.h>

#include "app/win32/form1.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    namecopy::TForm1 Form1(instance);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (Form1.DialogMessage(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
