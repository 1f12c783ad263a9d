#include "app/win32/form1.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "app/common/scope_exit.h"
#include "app/win32/dpi.h"
#include "app/win32/form1_layout.h"
#include "app/win32/message_boxes.h"
#include "app/win32/progress_window.h"
#include "app/win32/wide_text.h"
#include "app/win32/window_class.h"
#include "app/win32/work_area.h"

namespace namecopy {
namespace {

constexpr UINT kTakeMessage = WM_APP + 1;  // the batch run has something to hand over
// Button1 was clicked. The click is handled once the button has finished with it: the
// dialog and the batch, and a close that follows them, must not run inside the
// button's own message, whose window might be gone when it returns.
constexpr UINT kClickMessage = WM_APP + 2;
// The window was activated during a batch: the keyboard goes back to the progress.
constexpr UINT kKeyboardToProgressMessage = WM_APP + 3;
constexpr UINT_PTR kProgressTimer = 1;

// Room for the choice: 100,000 names of the longest kind, with the folder and the
// separators. The dialog fails with FNERR_BUFFERTOOSMALL beyond it.
constexpr std::size_t kChoiceChars = 100'000 * (MAX_PATH + 1);

// The room, as the system gives it: its pages are taken only once the dialog writes
// to them, so that a choice holds what it fills (a few kilobytes for a few files),
// not the whole room, which a string filled with zeros would.
class ChoiceBuffer {
public:
    ChoiceBuffer()
        : data_(static_cast<wchar_t*>(::VirtualAlloc(nullptr, kChoiceChars * sizeof(wchar_t),
                                                     MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))) {
        if (!data_) throw std::bad_alloc();
    }
    ~ChoiceBuffer() { ::VirtualFree(data_, 0, MEM_RELEASE); }
    ChoiceBuffer(const ChoiceBuffer&) = delete;
    ChoiceBuffer& operator=(const ChoiceBuffer&) = delete;

    wchar_t* Data() const { return data_; }
    std::wstring_view View() const { return {data_, kChoiceChars}; }

private:
    wchar_t* const data_;
};

// The dialog's choice: one full path, or a folder followed by names, each ended
// by a NUL, the list by another.
std::vector<std::string> ChosenPaths(std::wstring_view buffer) {
    std::vector<std::wstring> parts;
    for (std::size_t at = 0; at < buffer.size() && buffer[at] != L'\0';) {
        const std::size_t end = std::min(buffer.find(L'\0', at), buffer.size());
        parts.emplace_back(buffer.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::string> paths;
    if (parts.empty()) return paths;
    if (parts.size() == 1) {
        paths.push_back(ToUtf8(parts.front()));
        return paths;
    }
    std::wstring folder = parts.front();
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    for (std::size_t i = 1; i < parts.size(); ++i) paths.push_back(ToUtf8(folder + parts[i]));
    return paths;
}

HFONT MakeFont(UINT dpi) {
    return ::CreateFontW(Scaled(kForm1.fontHeight, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                         DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_DONTCARE, kForm1.fontFace);
}

// Input for the window while a batch runs, which the window does not take; the
// frame (moving, sizing, closing) stays alive.
bool IsClientInput(const MSG& message) {
    return (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST &&
            message.message != WM_SYSKEYDOWN && message.message != WM_SYSKEYUP &&
            message.message != WM_SYSCHAR) ||
           (message.message >= WM_MOUSEFIRST && message.message <= WM_MOUSELAST);
}

// The log box takes the focus with the caret after its last line and nothing selected,
// however the focus comes: the dialog manager would select all of an edit's text when
// Tab brings the focus to it, and the next key typed would replace the whole log. A
// click places the caret where it points, after this.
LRESULT CALLBACK LogBoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                 DWORD_PTR) {
    switch (message) {
        case WM_GETDLGCODE:
            return ::DefSubclassProc(box, message, wParam, lParam) & ~DLGC_HASSETSEL;
        case WM_SETFOCUS: {
            const LRESULT result = ::DefSubclassProc(box, message, wParam, lParam);
            const auto end = static_cast<WPARAM>(::GetWindowTextLengthW(box));
            ::SendMessageW(box, EM_SETSEL, end, static_cast<LPARAM>(end));
            ::SendMessageW(box, EM_SCROLLCARET, 0, 0);
            return result;
        }
        default: return ::DefSubclassProc(box, message, wParam, lParam);
    }
}

// A field that says it takes nothing keeps its text: a screen reader can still set the
// text of a control that is unavailable, and the field would then show a prefix or a
// folder the batch did not use.
LRESULT CALLBACK FieldProcedure(HWND field, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                DWORD_PTR) {
    if (!::IsWindowEnabled(field)) switch (message) {
            case WM_SETTEXT:
            case EM_REPLACESEL:
            case EM_UNDO:
            case WM_UNDO:
            case WM_PASTE:
            case WM_CUT:
            case WM_CLEAR:
            case WM_CHAR: return 0;
            default: break;
        }
    return ::DefSubclassProc(field, message, wParam, lParam);
}

}  // namespace

TForm1::TForm1(HINSTANCE instance) {
    RegisterWindowClass(
        kForm1.windowClass, &WindowProcedureOf<TForm1>, ::LoadIconW(instance, MAKEINTRESOURCEW(1)),
        static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                        ::GetSystemMetrics(SM_CXSMICON),
                                        ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR)));

    // Made at the main screen's scale, then fitted to the screen it is on.
    dpi_ = DpiOf(nullptr);
    const auto px = [this](int designed) { return Scaled(designed, dpi_); };
    window_ = ::CreateWindowExW(0, kForm1.windowClass, kForm1.caption,
                                WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, px(kForm1.place.left),
                                px(kForm1.place.top), px(kForm1.place.width),
                                px(kForm1.place.height), nullptr, nullptr, instance, this);
    font_ = MakeFont(dpi_);
    for (const ControlLayout& control : kForm1Controls) {
        const HWND made = ::CreateWindowExW(
            control.exStyle, control.windowClass, control.text, control.style,
            px(control.place.left), px(control.place.top), px(control.place.width),
            px(control.place.height), window_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), instance, nullptr);
        ::SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    }
    FitLabels();
    // The log only grows; the edit's default limit would stop it at 30,000 characters.
    ::SendMessageW(Control(kMemo1), EM_SETLIMITTEXT, 0, 0);
    ::SetWindowSubclass(Control(kMemo1), &LogBoxProcedure, 0, 0);
    for (const int field : {kEdit1, kEdit2})
        ::SetWindowSubclass(Control(field), &FieldProcedure, 0, 0);
    if (const UINT dpi = DpiOf(window_); dpi != dpi_) ApplyDpi(dpi);
    // At its designed place and size where they fit the work area of its screen;
    // where not, moved and then shrunk only as far as it takes (the border is sizeable).
    const RECT designed{px(kForm1.place.left), px(kForm1.place.top),
                        px(kForm1.place.left) + px(kForm1.place.width),
                        px(kForm1.place.top) + px(kForm1.place.height)};
    const RECT place = FittedInto(designed, WorkAreaFor(designed));
    ::SetWindowPos(window_, nullptr, place.left, place.top, place.right - place.left,
                   place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
    ::DragAcceptFiles(window_, TRUE);
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetFocus(Control(kButton1));  // the first in the tab order
}

TForm1::~TForm1() {
    if (window_) ::DestroyWindow(window_);
    if (font_) ::DeleteObject(font_);
}

bool TForm1::DialogMessage(MSG& message) {
    if (!window_) return false;
    // The log box takes Enter but not Tab: Tab moves on from it as from any other
    // control (a multi-line edit would keep it), Ctrl+Tab stays for the text.
    if (message.message == WM_KEYDOWN && message.wParam == VK_TAB &&
        message.hwnd == Control(kMemo1) && ::GetKeyState(VK_CONTROL) >= 0) {
        const bool back = ::GetKeyState(VK_SHIFT) < 0;
        ::SetFocus(::GetNextDlgTabItem(window_, message.hwnd, back));
        return true;
    }
    // Enter on the focused button clicks it, as Space does. The dialog manager would
    // do so only while the button is its default one, which it stops being once Tab
    // has moved the focus, as this window keeps no default button.
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
        message.hwnd == Control(kButton1)) {
        ::SendMessageW(message.hwnd, BM_CLICK, 0, 0);
        return true;
    }
    return ::IsDialogMessageW(window_, &message) != FALSE;
}

void TForm1::Button1Click() {
    // Every showing asks for existing files, any number, with exactly these options.
    std::vector<std::string> sources;
    {
        const ChoiceBuffer choice;  // gone before the batch runs
        OPENFILENAMEW Open1{};
        Open1.lStructSize = sizeof Open1;
        Open1.hwndOwner = window_;
        Open1.lpstrFile = choice.Data();
        Open1.nMaxFile = static_cast<DWORD>(kChoiceChars);
        Open1.Flags = OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_EXPLORER;
        if (!::GetOpenFileNameW(&Open1)) {
            if (::CommDlgExtendedError() == FNERR_BUFFERTOOSMALL)
                ShowWarningBox(TooManyFilesChosenText());
            return;  // cancelled
        }
        sources = ChosenPaths(choice.View());
    }
    session_.RunBatch(std::move(sources));
}

void TForm1::ShowErrorBox(const std::string& message) { namecopy::ShowErrorBox(window_, message); }

void TForm1::ShowWarningBox(const BoxText& text) { namecopy::ShowWarningBox(window_, text); }

// Closed from the message loop, not from inside the handler that ran the batch.
void TForm1::CloseWindow() { ::PostMessageW(window_, WM_CLOSE, 0, 0); }

std::string TForm1::Prefix() { return ToUtf8(WindowText(Control(kEdit1))); }

std::string TForm1::TargetFolder() { return ToUtf8(WindowText(Control(kEdit2))); }

void TForm1::PostTake() {
    // Posted from the run's thread; the window outlives the batch.
    ::PostMessageW(window_, kTakeMessage, 0, 0);
}

void TForm1::ShowProgress(const BatchProgress& progress) {
    latest_ = progress;
    if (progress_) progress_->Show(ProgressViewOf(progress, session_.Stopping()));
}

void TForm1::RunEventsUntil(const std::function<bool()>& finished) {
    // The controls say that they take nothing (to the eye and to a screen reader)
    // until the batch ends; the focus comes back to where it was.
    if (const HWND focus = ::GetFocus(); focus && ::IsChild(window_, focus)) focused_ = focus;
    EnableControls(false);
    // However this ends, the handlers that reach the locals go with them, and the
    // progress with the batch.
    const ScopeExit ended([this] {
        ::KillTimer(window_, kProgressTimer);
        showProgress_ = nullptr;
        EnableControls(true);
        progress_.reset();
        latest_.reset();
        if (::GetActiveWindow() == window_)
            ::SetFocus(focused_ && ::IsWindow(focused_) ? focused_ : Control(kButton1));
    });
    showProgress_ = [&] {
        if (finished() || progress_) return;
        progress_ =
            std::make_unique<ProgressWindow>(window_, font_, [this] { session_.RequestStop(); });
        if (latest_) progress_->Show(ProgressViewOf(*latest_, session_.Stopping()));
    };
    ::SetTimer(window_, kProgressTimer, static_cast<UINT>(kProgressDelay.count()), nullptr);

    // The window repaints and can be moved, sized or closed, but takes no other
    // input until the batch ends.
    std::optional<int> quit;  // the exit code of a quit asked for during the batch
    while (!finished()) {
        MSG message;
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            // Passed on once the batch has ended, with its own exit code.
            quit = got == 0 ? static_cast<int>(message.wParam) : 1;
            session_.RequestStop();
            continue;
        }
        if (progress_ && progress_->DialogMessage(message)) continue;
        if (IsClientInput(message) && (message.hwnd == window_ || ::IsChild(window_, message.hwnd)))
            continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    if (quit) ::PostQuitMessage(*quit);
}

void TForm1::EnableControls(bool enabled) {
    for (const ControlLayout& control : kForm1Controls)
        ::EnableWindow(Control(control.id), enabled ? TRUE : FALSE);
}

void TForm1::DropFiles(HDROP drop) {
    std::vector<std::string> paths, folders;
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::wstring path(::DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        path.resize(::DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            folders.push_back(ToUtf8(path));
        paths.push_back(ToUtf8(path));
    }
    ::DragFinish(drop);
    session_.DropFiles(std::move(paths), folders);
}

void TForm1::AppendLogLines(const std::string& lines) {
    // The lines go after what the log holds, typed text included, starting on a
    // line of their own; each ends with a line break, so that an empty line stays
    // a line.
    const HWND memo = Control(kMemo1);
    const std::wstring held = WindowText(memo);
    std::wstring text;
    if (!held.empty() && held.back() != L'\n') text = L"\r\n";
    for (const wchar_t c : ToWide(lines)) {
        if (c == L'\n') text += L'\r';
        text += c;
    }
    const auto end = static_cast<WPARAM>(held.size());
    ::SendMessageW(memo, EM_SETSEL, end, static_cast<LPARAM>(end));
    ::SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    ::SendMessageW(memo, EM_SCROLLCARET, 0, 0);  // the caret follows, the newest line in view
}

void TForm1::ApplyDpi(UINT dpi) {
    dpi_ = dpi;
    const HFONT old = font_;
    font_ = MakeFont(dpi);
    for (const ControlLayout& control : kForm1Controls) {
        const HWND made = Control(control.id);
        ::SetWindowPos(made, nullptr, Scaled(control.place.left, dpi),
                       Scaled(control.place.top, dpi), Scaled(control.place.width, dpi),
                       Scaled(control.place.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
        ::SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    }
    if (old) ::DeleteObject(old);
    FitLabels();
}

void TForm1::FitLabels() {
    // The labels' designed widths fit the designed face at 96 dpi; a face that the
    // system puts in its place, or the same at another size, must not cut them.
    for (const int id : {kLabel1, kLabel2}) {
        const HWND label = Control(id);
        const std::wstring text = WindowText(label);
        const HDC dc = ::GetDC(label);
        const HGDIOBJ old = ::SelectObject(dc, font_);
        SIZE extent{};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        ::SelectObject(dc, old);
        ::ReleaseDC(label, dc);
        RECT place{};
        ::GetWindowRect(label, &place);
        if (extent.cx > place.right - place.left || extent.cy > place.bottom - place.top)
            ::SetWindowPos(label, nullptr, 0, 0, std::max<int>(extent.cx, place.right - place.left),
                           std::max<int>(extent.cy, place.bottom - place.top),
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

LRESULT TForm1::Receive(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE: window_ = window; break;
        case WM_COMMAND:
            if (LOWORD(wParam) == kButton1 && HIWORD(wParam) == BN_CLICKED)
                ::PostMessageW(window_, kClickMessage, 0, 0);
            return 0;
        case kClickMessage: session_.HandleEvent([this] { Button1Click(); }); return 0;
        case kTakeMessage: session_.Take(); return 0;
        case kKeyboardToProgressMessage:
            if (progress_ && ::GetActiveWindow() == window_) progress_->Activate();
            return 0;
        case WM_TIMER:
            if (wParam == kProgressTimer) {
                ::KillTimer(window_, kProgressTimer);
                if (showProgress_) showProgress_();
            }
            return 0;
        case WM_DROPFILES:
            // Taken only when a click would be: not during a batch, nor while the open
            // dialog or a box holds the window.
            if (session_.BatchRunning() || !::IsWindowEnabled(window_)) {
                ::DragFinish(reinterpret_cast<HDROP>(wParam));
                return 0;
            }
            session_.HandleEvent([this, wParam] { DropFiles(reinterpret_cast<HDROP>(wParam)); });
            return 0;
        case WM_DPICHANGED: {
            ApplyDpi(HIWORD(wParam));
            const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
            ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_ACTIVATE:
            // A window that is not a dialog forgets its focused control when another
            // window (the open dialog, a box) takes the activation: keep it here.
            if (LOWORD(wParam) == WA_INACTIVE) {
                if (const HWND focus = ::GetFocus(); focus && ::IsChild(window_, focus))
                    focused_ = focus;
            } else if (progress_) {
                // As the owner of a modal dialog does, however it was activated (a click,
                // the task bar, Alt+Tab): Enter and Escape must reach Cancel. Posted, so
                // that the activation under way ends first.
                ::PostMessageW(window_, kKeyboardToProgressMessage, 0, 0);
            } else if (session_.BatchRunning()) {
                ::SetFocus(window_);  // the controls take nothing until the batch ends
            } else if (!::IsIconic(window_)) {
                ::SetFocus(focused_ && ::IsWindow(focused_) ? focused_ : Control(kButton1));
            }
            return 0;
        case WM_CLOSE:
            // The batch ends first; the window closes then, once its boxes are answered.
            if (session_.CloseWaitsForBatch()) return 0;
            break;
        case WM_DESTROY:
            window_ = nullptr;
            ::PostQuitMessage(0);
            return 0;
        default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace namecopy
