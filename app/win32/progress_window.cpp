#include "app/win32/progress_window.h"

#include <commctrl.h>

#include <utility>

#include "app/win32/dpi.h"
#include "app/win32/message_boxes.h"
#include "app/win32/wide_text.h"

namespace namecopy {
namespace {

constexpr wchar_t kClass[] = L"TProgressForm";
constexpr int kClientWidth = 380, kClientHeight = 112;  // at 96 dpi

void RegisterOnce(HINSTANCE instance, WNDPROC windowProc) {
    static const bool registered = [instance, windowProc] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = windowProc;
        windowClass.hInstance = instance;
        windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = kClass;
        return ::RegisterClassExW(&windowClass) != 0;
    }();
    (void)registered;
}

std::wstring FileNameOf(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

ProgressWindow::ProgressWindow(HWND owner, HFONT font, std::function<void()> cancel)
    : cancel_(std::move(cancel)) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    RegisterOnce(instance, &WindowProc);
    const UINT dpi = DpiOf(owner);
    const auto px = [dpi](int designed) { return Scaled(designed, dpi); };

    constexpr DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    RECT outer{0, 0, px(kClientWidth), px(kClientHeight)};
    ::AdjustWindowRectEx(&outer, style, FALSE, WS_EX_DLGMODALFRAME);
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    RECT over{};
    ::GetWindowRect(owner, &over);
    window_ = ::CreateWindowExW(WS_EX_DLGMODALFRAME, kClass, ApplicationTitle().c_str(), style,
                                over.left + (over.right - over.left - width) / 2,
                                over.top + (over.bottom - over.top - height) / 3, width, height,
                                owner, nullptr, instance, this);

    const auto child = [&](const wchar_t* windowClass, DWORD childStyle, int left, int top, int w,
                           int h, const wchar_t* text, int id) {
        const HWND control = ::CreateWindowExW(
            0, windowClass, text, WS_CHILD | WS_VISIBLE | childStyle, px(left), px(top), px(w),
            px(h), window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return control;
    };
    count_ = child(L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 12, 10, 356, 14, L"", 0);
    file_ = child(L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_PATHELLIPSIS, 12, 28, 356, 14,
                  L"", 0);
    bar_ = child(PROGRESS_CLASSW, 0, 12, 48, 356, 16, L"", 0);
    button_ = child(L"BUTTON", WS_TABSTOP | BS_DEFPUSHBUTTON, 293, 76, 75, 25, L"Отмена", IDCANCEL);
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetFocus(button_);
}

ProgressWindow::~ProgressWindow() {
    // The owner takes the activation back before its box or its input comes.
    const HWND owner = ::GetWindow(window_, GW_OWNER);
    if (::GetActiveWindow() == window_ && owner) ::SetActiveWindow(owner);
    ::DestroyWindow(window_);
}

void ProgressWindow::Show(std::size_t done, std::size_t total, const std::string& source) {
    const std::wstring count =
        L"Обработано файлов: " + std::to_wstring(done) + L" из " + std::to_wstring(total);
    ::SetWindowTextW(count_, count.c_str());
    if (::IsWindowEnabled(button_)) ::SetWindowTextW(file_, FileNameOf(ToWide(source)).c_str());
    ::SendMessageW(bar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(total));
    ::SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(done), 0);
}

bool ProgressWindow::DialogMessage(MSG& message) {
    return ::IsDialogMessageW(window_, &message) != FALSE;
}

void ProgressWindow::Cancel() {
    if (!::IsWindowEnabled(button_)) return;
    ::EnableWindow(button_, FALSE);
    ::SetWindowTextW(file_, L"Останавливаю…");  // within a large file, or before the next
    cancel_();
}

LRESULT CALLBACK ProgressWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    if (message == WM_NCCREATE)
        ::SetWindowLongPtrW(
            window, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* self = reinterpret_cast<ProgressWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL) self->Cancel();
            return 0;
        case WM_CLOSE: self->Cancel(); return 0;  // the window goes when the batch ends
        default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace namecopy
