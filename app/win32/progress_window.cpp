#include "app/win32/progress_window.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "app/win32/dpi.h"
#include "app/win32/message_boxes.h"
#include "app/win32/wide_text.h"
#include "app/win32/window_class.h"

namespace namecopy {
namespace {

constexpr wchar_t kClass[] = L"TProgressForm";
constexpr int kClientWidth = 380, kClientHeight = 148;  // at 96 dpi
constexpr int kBytesSteps = 1000;  // a bar's range is an int; a file's size may not fit

std::wstring FileNameOf(const std::wstring& path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::wstring SizeText(std::uint64_t bytes) {
    static const wchar_t* const kUnits[] = {L"КБ", L"МБ", L"ГБ", L"ТБ"};
    if (bytes < 1024) return std::to_wstring(bytes) + L" байт";
    double size = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Shown to one decimal: a size that would round to 1024 of a unit is one of the next.
    while (size >= 1024 - 0.05 && unit + 1 < std::size(kUnits)) {
        size /= 1024;
        ++unit;
    }
    wchar_t text[32];
    std::swprintf(text, std::size(text), L"%.1f", size);
    std::wstring shown = text;
    std::replace(shown.begin(), shown.end(), L'.', L',');  // the Russian decimal comma
    return shown + L" " + kUnits[unit];
}

ProgressWindow::ProgressWindow(HWND owner, HFONT font, std::function<void()> cancel)
    : cancel_(std::move(cancel)) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    RegisterWindowClass(kClass, &WindowProcedureOf<ProgressWindow>);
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

    const auto child = [&](const wchar_t* windowClass, DWORD childStyle, int top, int h,
                           const wchar_t* text, int id, int left = 12, int w = 356) {
        const HWND control = ::CreateWindowExW(
            0, windowClass, text, WS_CHILD | WS_VISIBLE | childStyle, px(left), px(top), px(w),
            px(h), window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return control;
    };
    constexpr DWORD kLabel = SS_LEFTNOWORDWRAP | SS_NOPREFIX;
    count_ = child(L"STATIC", kLabel, 10, 14, L"", 0);
    files_ = child(PROGRESS_CLASSW, 0, 28, 16, L"", 0);
    file_ = child(L"STATIC", kLabel | SS_PATHELLIPSIS, 54, 14, L"", 0);
    bytes_ = child(PROGRESS_CLASSW, 0, 72, 16, L"", 0);
    size_ = child(L"STATIC", kLabel, 92, 14, L"", 0);
    button_ =
        child(L"BUTTON", WS_TABSTOP | BS_DEFPUSHBUTTON, 112, 25, L"Отмена", IDCANCEL, 293, 75);
    ::SendMessageW(bytes_, PBM_SETRANGE32, 0, kBytesSteps);
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetFocus(button_);
}

ProgressWindow::~ProgressWindow() {
    // The owner takes the activation back before its box or its input comes.
    const HWND owner = ::GetWindow(window_, GW_OWNER);
    if (::GetActiveWindow() == window_ && owner) ::SetActiveWindow(owner);
    ::DestroyWindow(window_);
}

void ProgressWindow::Show(const BatchProgress& progress) {
    const std::wstring count = L"Обработано файлов: " + std::to_wstring(progress.filesDone) +
                               L" из " + std::to_wstring(progress.filesTotal);
    ::SetWindowTextW(count_, count.c_str());
    ::SendMessageW(files_, PBM_SETRANGE32, 0, static_cast<LPARAM>(progress.filesTotal));
    ::SendMessageW(files_, PBM_SETPOS, static_cast<WPARAM>(progress.filesDone), 0);
    if (::IsWindowEnabled(button_))
        ::SetWindowTextW(file_, FileNameOf(ToWide(progress.source)).c_str());
    // The file's bar stays empty and wordless until its size is known.
    const std::uint64_t total = progress.bytesTotal;
    const std::uint64_t done = std::min(progress.bytesDone, total);
    const auto steps = total == 0 ? 0
                                  : static_cast<WPARAM>(static_cast<double>(done) /
                                                        static_cast<double>(total) * kBytesSteps);
    ::SendMessageW(bytes_, PBM_SETPOS, steps, 0);
    ::SetWindowTextW(size_,
                     total == 0 ? L"" : (SizeText(done) + L" из " + SizeText(total)).c_str());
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

LRESULT ProgressWindow::Receive(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL) Cancel();
            return 0;
        case WM_CLOSE: Cancel(); return 0;  // the window goes when the batch ends
        default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace namecopy
