/*
 * Builds a small owned window over its owner and keeps its labels, two bars and button in step
 * with the snapshots handed to Show. The click, Escape and the close box all reach Cancel through
 * Receive, which only runs the callback: the window stays up until the object is destroyed.
 */
#include "app/win32/progress_window.h"

#include <commctrl.h>

#include <utility>

#include "app/common/progress_view.h"
#include "app/win32/dpi.h"
#include "app/win32/message_boxes.h"
#include "app/win32/wide_text.h"
#include "app/win32/window_class.h"

namespace namecopy {
namespace {

constexpr wchar_t kClass[] = L"TProgressForm";
constexpr int kClientWidth = 380, kClientHeight = 148;  // at 96 dpi

}  // namespace

ProgressWindow::ProgressWindow(HWND owner, HFONT font, std::function<void()> cancel)
    : cancel_(std::move(cancel)) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    RegisterWindowClass(kClass, &WindowProcedureOf<ProgressWindow>);
    const UINT dpi = DpiOf(owner);
    const auto px = [dpi](int designed) { return Scaled(designed, dpi); };

    constexpr DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    // The size is grown from client to outer by the frame, so the style and extended style here
    // must be those given to CreateWindowExW.
    RECT outer{0, 0, px(kClientWidth), px(kClientHeight)};
    ::AdjustWindowRectEx(&outer, style, FALSE, WS_EX_DLGMODALFRAME);
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    RECT over{};
    ::GetWindowRect(owner, &over);
    // Centred across, with a third of the spare height above: 300 high over an owner of 900 leaves
    // 200 above and 400 below. Passing `this` lets messages reach Receive before this call
    // returns, while window_ and button_ are still null.
    window_ = ::CreateWindowExW(WS_EX_DLGMODALFRAME, kClass, ApplicationTitle().c_str(), style,
                                over.left + (over.right - over.left - width) / 2,
                                over.top + (over.bottom - over.top - height) / 3, width, height,
                                owner, nullptr, instance, this);

    // Places are in 96 dpi units; the default 12 + 356 ends at 368, as does the button's 293 + 75,
    // leaving 12 of the 380 at the right.
    const auto child = [&](const wchar_t* windowClass, DWORD childStyle, int top, int h,
                           const wchar_t* text, int id, int left = 12, int w = 356) {
        const HWND control = ::CreateWindowExW(
            0, windowClass, text, WS_CHILD | WS_VISIBLE | childStyle, px(left), px(top), px(w),
            px(h), window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return control;
    };
    // Without SS_NOPREFIX an "&" in a file name would be taken as an underline mark.
    constexpr DWORD kLabel = SS_LEFTNOWORDWRAP | SS_NOPREFIX;
    count_ = child(L"STATIC", kLabel, 10, 14, L"", 0);
    files_ = child(PROGRESS_CLASSW, 0, 28, 16, L"", 0);
    file_ = child(L"STATIC", kLabel | SS_PATHELLIPSIS, 54, 14, L"", 0);
    bytes_ = child(PROGRESS_CLASSW, 0, 72, 16, L"", 0);
    size_ = child(L"STATIC", kLabel, 92, 14, L"", 0);
    button_ = child(L"BUTTON", WS_TABSTOP | BS_DEFPUSHBUTTON, 112, 25, ToWide(kCancelText).c_str(),
                    IDCANCEL, 293, 75);
    ::SendMessageW(bytes_, PBM_SETRANGE32, 0, kBytesBarSteps);
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetFocus(button_);
}

ProgressWindow::~ProgressWindow() {
    // The owner takes the activation back before its box or its input comes.
    const HWND owner = ::GetWindow(window_, GW_OWNER);
    if (::GetActiveWindow() == window_ && owner) ::SetActiveWindow(owner);
    ::DestroyWindow(window_);
}

// The files bar gets its range before its position, since a bar clamps the position to its range:
// 150 of 200 would stop at the default 100.
void ProgressWindow::Show(const ProgressView& view) {
    ::SetWindowTextW(count_, ToWide(view.count).c_str());
    ::SendMessageW(files_, PBM_SETRANGE32, 0, static_cast<LPARAM>(view.filesTotal));
    ::SendMessageW(files_, PBM_SETPOS, static_cast<WPARAM>(view.filesDone), 0);
    ::SetWindowTextW(file_, ToWide(view.file).c_str());
    ::SendMessageW(bytes_, PBM_SETPOS, static_cast<WPARAM>(view.bytesStep), 0);
    ::SetWindowTextW(size_, ToWide(view.bytes).c_str());
    ::EnableWindow(button_, view.stopping ? FALSE : TRUE);
}

void ProgressWindow::Activate() {
    ::SetActiveWindow(window_);
    // Activation alone may leave the keyboard on the window itself; a disabled button cannot take
    // it.
    if (::GetFocus() != button_ && ::IsWindowEnabled(button_)) ::SetFocus(button_);
}

bool ProgressWindow::DialogMessage(MSG& message) {
    return ::IsDialogMessageW(window_, &message) != FALSE;
}

// Escape and the close box work even with the button disabled, so its state is the guard. Until a
// Show with `stopping` disables it, cancel_ may run repeatedly.
void ProgressWindow::Cancel() {
    if (::IsWindowEnabled(button_)) cancel_();  // within a large file, or before the next
}

LRESULT ProgressWindow::Receive(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL) Cancel();
            return 0;
        // DefWindowProcW would destroy the window here, leaving Show with dead handles.
        case WM_CLOSE: Cancel(); return 0;  // the window goes when the batch ends
        default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace namecopy
