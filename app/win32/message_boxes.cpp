#include "app/win32/message_boxes.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "app/common/application_title.h"
#include "app/win32/dpi.h"
#include "app/win32/wide_text.h"

namespace namecopy {

// A result equal to the buffer's size means the path was cut, so the buffer doubles (260, 520,
// ...) until the length is smaller. A failed call returns 0, which also ends the loop and leaves
// an empty path.
std::wstring ApplicationTitle() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return ToWide(ApplicationTitleFor(ToUtf8(path)));
}

void ShowErrorBox(HWND owner, const std::string& message) {
    ::MessageBoxW(owner, ToWide(WithFinalPeriod(message)).c_str(), ApplicationTitle().c_str(),
                  MB_OK | MB_ICONERROR);
}

namespace {

constexpr int kTextId = 0xFFFF;  // as a message box numbers its text
constexpr int kDetailsButton = 100, kDetailsList = 101;

// Marks of the box texts with plain stand-ins, for a font that has no glyph for them
// (the system's message font under Wine lacks "→") and would draw a box instead.
constexpr std::pair<wchar_t, const wchar_t*> kStandIns[] = {
    {L'→', L"->"}, {L'•', L"*"}, {L'…', L"..."}, {L'—', L"-"}};

// The text as the font selected into `dc` can draw it.
std::wstring DrawableIn(HDC dc, const std::wstring& text) {
    std::vector<WORD> glyphs(text.size());
    if (::GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                           GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR)
        return text;
    std::wstring drawable;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto standIn = std::find_if(std::begin(kStandIns), std::end(kStandIns),
                                          [&](const auto& mark) { return mark.first == text[i]; });
        if (glyphs[i] == 0xFFFF && standIn != std::end(kStandIns))
            drawable += standIn->second;
        else
            drawable += text[i];
    }
    return drawable;
}

// The text to the clipboard as Unicode; false when the clipboard is not to be had.
bool PutOnClipboard(HWND owner, const std::wstring& text) {
    if (!::OpenClipboard(owner)) return false;
    bool put = false;
    if (::EmptyClipboard()) {
        const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        if (const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
            std::memcpy(::GlobalLock(memory), text.c_str(), bytes);
            ::GlobalUnlock(memory);
            put = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
            if (!put) ::GlobalFree(memory);
        }
    }
    ::CloseClipboard();
    return put;
}

// Ctrl+C (or Ctrl+Insert) on any control of the box copies the whole box, as the
// system's message box does; in the details list a selection of the user's is copied
// instead, as an edit copies it.
LRESULT CALLBACK CopyKeyProcedure(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                                  UINT_PTR, DWORD_PTR) {
    const bool copyKey = message == WM_KEYDOWN && (wParam == 'C' || wParam == VK_INSERT) &&
                         ::GetKeyState(VK_CONTROL) < 0 && ::GetKeyState(VK_SHIFT) >= 0 &&
                         ::GetKeyState(VK_MENU) >= 0;
    if (copyKey && ::GetDlgCtrlID(control) == kDetailsList) {
        DWORD start = 0, end = 0;
        ::SendMessageW(control, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                       reinterpret_cast<LPARAM>(&end));
        if (start != end) return ::DefSubclassProc(control, message, wParam, lParam);
    }
    if (copyKey) {
        ::SendMessageW(::GetParent(control), WM_COPY, 0, 0);
        return 0;
    }
    // The character Ctrl+C makes is not typed anywhere (a button would beep).
    if (message == WM_CHAR && wParam == 0x03) return 0;
    return ::DefSubclassProc(control, message, wParam, lParam);
}

// The warning: an icon, the text wrapped to a width that fits the screen, OK, and where
// there are details, a button that shows them below in a read-only list that scrolls.
// The box never outgrows the screen it is shown on, whatever the paths in it.
class WarningBox {
public:
    // An edit control breaks lines at CR LF, so a CR goes in before each LF of the details. The
    // step of 2 passes over the pair just made: in "a\nb" the LF is found at 1, the text becomes
    // "a\r\nb" and the search resumes at 3, not at the same LF again. The body needs no such
    // change, as a static control and DrawText break at a lone LF.
    WarningBox(HWND owner, const BoxText& text)
        : owner_(owner), body_(ToWide(text.text)), details_(ToWide(text.details)) {
        for (std::size_t at = 0; (at = details_.find(L'\n', at)) != std::wstring::npos; at += 2)
            details_.insert(at, 1, L'\r');
    }

    // Returns when the dialog has ended. The font is deleted after that, since the controls use it
    // for as long as they exist.
    void Show() {
        // An empty dialog of the system's class; its controls are made when it starts.
        struct {
            DLGTEMPLATE dialog;
            // The three words that must follow the template directly: zeros stand for no menu, the
            // standard dialog class and an empty title.
            WORD menu, windowClass, title;
        } empty{};
        empty.dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        ::MessageBeep(MB_ICONWARNING);
        ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), &empty.dialog, owner_, &Procedure,
                                  reinterpret_cast<LPARAM>(this));
        if (font_) ::DeleteObject(font_);
    }

private:
    static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_INITDIALOG) ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        auto* self = reinterpret_cast<WarningBox*>(::GetWindowLongPtrW(dialog, DWLP_USER));
        if (!self) return FALSE;
        switch (message) {
            case WM_INITDIALOG: self->Start(dialog); return FALSE;  // the focus is set
            case WM_COMMAND:
                if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) ::EndDialog(dialog, IDOK);
                if (LOWORD(wParam) == kDetailsButton) self->ToggleDetails();
                return TRUE;
            case WM_COPY: self->Copy(); return TRUE;
            default: return FALSE;
        }
    }

    int Px(int designed) const { return Scaled(designed, dpi_); }

    HWND Child(const wchar_t* windowClass, DWORD style, DWORD exStyle, const std::wstring& text,
               int id) {
        const HWND control =
            ::CreateWindowExW(exStyle, windowClass, text.c_str(), WS_CHILD | style, 0, 0, 0, 0,
                              dialog_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              ::GetModuleHandleW(nullptr), nullptr);
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        ::SetWindowSubclass(control, &CopyKeyProcedure, 0, 0);
        return control;
    }

    // The box's whole text, laid out as the system's message box copies its own: the
    // caption, the text, the whole list behind the details, the buttons.
    void Copy() const {
        const std::wstring rule = L"---------------------------\r\n";
        std::wstring text = rule + ApplicationTitle() + L"\r\n" + rule;
        for (const wchar_t c : body_)
            text += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
        text += L"\r\n" + rule;
        if (!details_.empty()) text += details_ + L"\r\n" + rule;
        text += (detailsButton_ ? WindowText(detailsButton_) + L"   " : L"") + L"OK   \r\n" + rule;
        PutOnClipboard(dialog_, text);
    }

    void Start(HWND dialog) {
        dialog_ = dialog;
        dpi_ = DpiOf(owner_ ? owner_ : dialog);
        ::SetWindowTextW(dialog, ApplicationTitle().c_str());
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
        font_ = ::CreateFontIndirectW(&metrics.lfMessageFont);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        ::GetMonitorInfoW(::MonitorFromWindow(owner_ ? owner_ : dialog, MONITOR_DEFAULTTONEAREST),
                          &monitor);
        work_ = monitor.rcWork;

        // The system's warning icon at this screen's size.
        const auto icon = static_cast<HICON>(
            ::LoadImageW(nullptr, IDI_WARNING, IMAGE_ICON, Px(32), Px(32), LR_SHARED));
        icon_ = Child(L"STATIC", WS_VISIBLE | SS_ICON, 0, L"", 0);
        ::SendMessageW(icon_, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
        text_ =
            Child(L"STATIC", WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, 0, L"", kTextId);
        ok_ = Child(L"BUTTON", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, L"OK", IDOK);
        if (!details_.empty()) {
            detailsButton_ = Child(L"BUTTON", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0,
                                   L"Подробности", kDetailsButton);
            list_ = Child(L"EDIT",
                          WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                          WS_EX_CLIENTEDGE, details_, kDetailsList);
        }

        // The text's width: as wide as its longest line, within what the screen leaves;
        // a path longer than that is broken where it reaches the edge.
        const int frame = Frame().right - Frame().left;
        const int widest = std::min(Px(560), static_cast<int>(work_.right - work_.left) - frame -
                                                 Px(kMargin * 3 + 32 + kMargin));
        const HDC dc = ::GetDC(text_);
        const HGDIOBJ old = ::SelectObject(dc, font_);
        const std::wstring shown = DrawableIn(dc, body_);
        RECT measured{0, 0, widest, 0};
        ::DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &measured,
                    DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS);
        ::SelectObject(dc, old);
        ::ReleaseDC(text_, dc);
        ::SetWindowTextW(text_, shown.c_str());
        textWidth_ = std::max<int>(measured.right, Px(details_.empty() ? 160 : 300));
        textHeight_ = measured.bottom;
        Arrange();
        // Over the middle of its owner, then moved as far as needed to be on its screen.
        RECT box{}, over = work_;
        ::GetWindowRect(dialog_, &box);
        if (owner_) ::GetWindowRect(owner_, &over);
        const int width = box.right - box.left, height = box.bottom - box.top;
        const int left =
            std::clamp<int>(over.left + (over.right - over.left - width) / 2, work_.left,
                            std::max<int>(work_.left, work_.right - width));
        const int top = std::clamp<int>(over.top + (over.bottom - over.top - height) / 3, work_.top,
                                        std::max<int>(work_.top, work_.bottom - height));
        ::SetWindowPos(dialog_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ::SetFocus(ok_);
    }

    // Adjusting an empty rectangle gives negative left and top edges and positive right and bottom
    // ones, so the differences are the frame's full width and height.
    RECT Frame() const {
        RECT frame{0, 0, 0, 0};
        ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongW(dialog_, GWL_STYLE)),
                             FALSE, static_cast<DWORD>(::GetWindowLongW(dialog_, GWL_EXSTYLE)));
        return frame;
    }

    // Places the controls for the text and, when shown, the details, and sizes the box
    // to them: no higher than its screen, the list taking what is left.
    void Arrange() {
        const int margin = Px(kMargin), buttonHeight = Px(23);
        const int clientWidth = margin + Px(32) + margin + textWidth_ + margin;
        const RECT frame = Frame();
        const int frameHeight = frame.bottom - frame.top;
        // The greatest client height that still fits the work area.
        const int room = static_cast<int>(work_.bottom - work_.top) - frameHeight;
        const int fixed = margin + std::max(Px(32), textHeight_) + margin + buttonHeight + margin;
        // Text too tall for the screen is cut, so that the buttons stay in view. At 96 dpi a text
        // 64 high gives fixed = 123; with room = 100 it keeps 100 - 59 = 41.
        const int textHeight = std::min(textHeight_, room - (fixed - textHeight_));
        int clientHeight = std::min(fixed, room);
        int listHeight = 0;
        if (expanded_) {
            // The list takes up to 320 of what is left. With fixed = 123, a room of 1000 gives a
            // list of 320 and a client height of 455; a room of 300 gives 165 and 300.
            listHeight = std::max(Px(48), std::min(Px(320), room - clientHeight - margin));
            clientHeight = std::min(clientHeight + listHeight + margin, room);
        }
        ::SetWindowPos(icon_, nullptr, margin, margin, Px(32), Px(32), SWP_NOZORDER);
        ::SetWindowPos(text_, nullptr, margin + Px(32) + margin, margin, textWidth_,
                       std::max(textHeight, 0), SWP_NOZORDER);
        // Counted from the bottom edge, so the buttons move down as the list opens above them.
        const int buttonsTop = clientHeight - margin - buttonHeight;
        ::SetWindowPos(ok_, nullptr, clientWidth - margin - Px(75), buttonsTop, Px(75),
                       buttonHeight, SWP_NOZORDER);
        if (detailsButton_)
            ::SetWindowPos(detailsButton_, nullptr, margin, buttonsTop, Px(150), buttonHeight,
                           SWP_NOZORDER);
        if (list_) {
            ::SetWindowPos(list_, nullptr, margin, buttonsTop - margin - listHeight,
                           clientWidth - 2 * margin, listHeight, SWP_NOZORDER);
            ::ShowWindow(list_, expanded_ ? SW_SHOW : SW_HIDE);
        }
        RECT box{};
        ::GetWindowRect(dialog_, &box);
        const int width = clientWidth + frame.right - frame.left;
        const int height = clientHeight + frameHeight;
        // Grown downwards from where it is, and back up as far as needed to stay on its screen.
        const int top = std::max<int>(work_.top, std::min<int>(box.top, work_.bottom - height));
        ::SetWindowPos(dialog_, nullptr, box.left, top, width, height, SWP_NOZORDER);
    }

    void ToggleDetails() {
        // Flipped first, as Arrange reads it to size the box and to show or hide the list.
        expanded_ = !expanded_;
        ::SetWindowTextW(detailsButton_, expanded_ ? L"Скрыть подробности" : L"Подробности");
        Arrange();
        if (expanded_) ::SetFocus(list_);
    }

    static constexpr int kMargin = 12;
    const HWND owner_;
    const std::wstring body_;
    // Not const, unlike the body: the constructor rewrites its line breaks.
    std::wstring details_;
    // The details button and the list stay null when there are no details, which Arrange checks.
    HWND dialog_ = nullptr, icon_ = nullptr, text_ = nullptr, ok_ = nullptr,
         detailsButton_ = nullptr, list_ = nullptr;
    HFONT font_ = nullptr;
    UINT dpi_ = kDesignedDpi;
    // The screen's work area, without the taskbar, in screen coordinates; read once in Start.
    RECT work_{};
    // As measured in Start; Arrange limits the height in a local, so the full height is kept for
    // the next layout.
    int textWidth_ = 0, textHeight_ = 0;
    bool expanded_ = false;
};

}  // namespace

void ShowWarningBox(HWND owner, const BoxText& text) { WarningBox(owner, text).Show(); }

}  // namespace namecopy
