// Reads the program's windows from outside, as the end-to-end test needs them:
// texts through WM_GETTEXT, places through GetWindowRect, printed one item a
// line in UTF-8. A Windows program of the tests, run in the same Wine prefix.
//
//   window_probe form [H]    the main window, its controls, the focus, the active window
//                            of its thread, and how wide
//                            the labels' texts are in the window's font at height H
//   window_probe boxes       the screen's work area; the program's dialogs, message
//                            boxes and progress window, with their places and items
//   window_probe version EXE the languages and descriptions of a program's version
//   window_probe close       closes the main window as its close box does
//   window_probe activate    activates the main window, as its task bar button does
//   window_probe drop PATH...  drops files onto the main window, as a file manager does
//   window_probe glyphs      the characters of the boxes' texts that their fonts lack
//   window_probe states      whether each control tells a screen reader it is unavailable
//   window_probe alive       whether the main window answers within two seconds
//   window_probe hold PATH   keeps PATH open for writing until the probe is ended

#include <windows.h>

#include <oleacc.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

namespace {

std::string Utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    std::string out(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, text.data(), size,
                                                                   nullptr, 0, nullptr, nullptr)),
                    '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), static_cast<int>(out.size()),
                          nullptr, nullptr);
    return out;
}

// A window's text through WM_GETTEXT, which reaches into another process;
// line breaks written as \r and \n so that every item stays on one line.
std::string Text(HWND window) {
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length))
        return "<no answer>";
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                          SMTO_ABORTIFHUNG, 2000, &copied);
    text.resize(copied);
    std::string out;
    for (const char c : Utf8(text)) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string ClassOf(HWND window) {
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return Utf8(name);
}

void Print(const std::string& line) {
    const std::string out = line + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()),
                &written, nullptr);
}

std::string Numbers(std::initializer_list<long> values) {
    std::string out;
    for (const long value : values) out += std::to_string(value) + " ";
    return out;
}

HWND MainWindow() { return ::FindWindowW(L"TForm1", nullptr); }

int Form(int fontHeight) {
    const HWND form = MainWindow();
    if (!form) return Print("no window"), 1;
    RECT outer{};
    ::GetWindowRect(form, &outer);
    Print("window " + ClassOf(form) + " " +
          Numbers({outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top}) +
          Text(form));
    POINT origin{0, 0};
    ::ClientToScreen(form, &origin);
    Print("client " + Numbers({origin.x, origin.y}));
    // In z-order, which is the order of making and of tabbing.
    for (HWND child = ::GetWindow(form, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        RECT place{};
        ::GetWindowRect(child, &place);
        const LONG style = ::GetWindowLongW(child, GWL_STYLE);
        Print("control " + std::to_string(::GetDlgCtrlID(child)) + " " + ClassOf(child) + " " +
              Numbers({place.left - origin.x, place.top - origin.y, place.right - place.left,
                       place.bottom - place.top, (style & WS_TABSTOP) ? 1L : 0L}) +
              Text(child));
    }
    GUITHREADINFO thread{};
    thread.cbSize = sizeof thread;
    if (::GetGUIThreadInfo(::GetWindowThreadProcessId(form, nullptr), &thread) && thread.hwndFocus)
        Print("focus " + std::to_string(::GetDlgCtrlID(thread.hwndFocus)));
    if (thread.hwndActive) Print("active " + ClassOf(thread.hwndActive));

    // How wide the labels' texts are in the window's font, as this prefix resolves it.
    const HDC screen = ::GetDC(nullptr);
    const HFONT font = ::CreateFontW(
        fontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
    const HGDIOBJ old = ::SelectObject(screen, font);
    wchar_t face[LF_FACESIZE] = {};
    ::GetTextFaceW(screen, LF_FACESIZE, face);
    Print("font " + std::to_string(::GetTextCharset(screen)) + " " + Utf8(face));
    for (HWND child = ::GetWindow(form, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (ClassOf(child) != "Static") continue;
        wchar_t text[512] = {};
        const int length = ::GetWindowTextW(child, text, 512);
        SIZE extent{};
        ::GetTextExtentPoint32W(screen, text, length, &extent);
        Print("measure " + std::to_string(::GetDlgCtrlID(child)) + " " +
              Numbers({extent.cx, extent.cy}));
    }
    ::SelectObject(screen, old);
    ::DeleteObject(font);
    ::ReleaseDC(nullptr, screen);
    return 0;
}

std::string PlaceOf(HWND window) {
    RECT place{};
    ::GetWindowRect(window, &place);
    return Numbers({place.left, place.top, place.right - place.left, place.bottom - place.top});
}

BOOL CALLBACK PrintItem(HWND item, LPARAM) {
    if (!::IsWindowVisible(item)) return TRUE;
    const std::string id = std::to_string(::GetDlgCtrlID(item));
    Print("item " + id + " " + ClassOf(item) + " " + Text(item));
    Print("itemplace " + id + " " + PlaceOf(item));
    return TRUE;
}

DWORD mainProcess = 0;

BOOL CALLBACK PrintBox(HWND window, LPARAM) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    const std::string windowClass = ClassOf(window);
    if (process != mainProcess || !::IsWindowVisible(window) ||
        (windowClass != "#32770" && windowClass != "TProgressForm"))
        return TRUE;
    Print("box " + Text(window));
    Print("place " + PlaceOf(window));
    ::EnumChildWindows(window, &PrintItem, 0);
    return TRUE;
}

int Boxes() {
    const HWND form = MainWindow();
    if (!form) return Print("no window"), 1;
    ::GetWindowThreadProcessId(form, &mainProcess);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(form, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    Print("screen " +
          Numbers({work.left, work.top, work.right - work.left, work.bottom - work.top}));
    ::EnumWindows(&PrintBox, 0);
    return 0;
}

// The characters of each text in a box that the font of the system's message boxes,
// which the boxes draw with, has no glyph for: they would be drawn as a box.
BOOL CALLBACK PrintMissingGlyphs(HWND item, LPARAM) {
    if (!::IsWindowVisible(item) || ClassOf(item) != "Static") return TRUE;
    const int length = ::GetWindowTextLengthW(item);
    if (length == 0) return TRUE;
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(item, text.data(), length + 1)));
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    const LOGFONTW& logFont = metrics.lfMessageFont;
    const HFONT font = ::CreateFontIndirectW(&logFont);
    const HDC screen = ::GetDC(nullptr);
    const HGDIOBJ old = ::SelectObject(screen, font);
    std::wstring glyphs(text.size(), L'\0');
    ::GetGlyphIndicesW(screen, text.c_str(), static_cast<int>(text.size()),
                       reinterpret_cast<WORD*>(glyphs.data()), GGI_MARK_NONEXISTING_GLYPHS);
    std::wstring missing;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (glyphs[i] == 0xFFFF && text[i] >= L' ' && missing.find(text[i]) == std::wstring::npos)
            missing += text[i];
    ::SelectObject(screen, old);
    ::ReleaseDC(nullptr, screen);
    ::DeleteObject(font);
    Print("glyphs " + std::to_string(::GetDlgCtrlID(item)) + " " + Utf8(logFont.lfFaceName) +
          (missing.empty() ? " all" : " missing " + Utf8(missing)));
    return TRUE;
}

BOOL CALLBACK PrintBoxGlyphs(HWND window, LPARAM) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == mainProcess && ::IsWindowVisible(window) && ClassOf(window) == "#32770")
        ::EnumChildWindows(window, &PrintMissingGlyphs, 0);
    return TRUE;
}

int Glyphs() {
    const HWND form = MainWindow();
    if (!form) return Print("no window"), 1;
    ::GetWindowThreadProcessId(form, &mainProcess);
    Print("glyphs of the boxes");
    ::EnumWindows(&PrintBoxGlyphs, 0);
    return 0;
}

// What a screen reader hears of each control of the main window: the state its
// accessible object (MSAA) gives, through the system's own proxy for the control.
int States() {
    const HWND form = MainWindow();
    if (!form) return Print("no window"), 1;
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (HWND child = ::GetWindow(form, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        IAccessible* accessible = nullptr;
        VARIANT self{}, state{};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        const HRESULT found = ::AccessibleObjectFromWindow(child, static_cast<DWORD>(OBJID_CLIENT),
                                                           __uuidof(IAccessible),
                                                           reinterpret_cast<void**>(&accessible));
        char code[32];
        std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(found));
        std::string seen = std::string("no accessible object ") + code;
        if (SUCCEEDED(found)) {
            if (SUCCEEDED(accessible->get_accState(self, &state)) && state.vt == VT_I4)
                seen = (state.lVal & STATE_SYSTEM_UNAVAILABLE) ? "unavailable" : "available";
            accessible->Release();
        }
        Print("state " + std::to_string(::GetDlgCtrlID(child)) + " " + seen);
    }
    ::CoUninitialize();
    return 0;
}

int Alive() {
    const HWND form = MainWindow();
    DWORD_PTR result = 0;
    const bool answers =
        form && ::SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
    Print(answers ? "answers" : "no answer");
    return answers ? 0 : 1;
}

int Close() {
    const HWND form = MainWindow();
    const bool asked = form && ::PostMessageW(form, WM_SYSCOMMAND, SC_CLOSE, 0);
    Print(asked ? "asked to close" : "no window");
    return asked ? 0 : 1;
}

// Brings the main window to the front and activates it, as a click on its task bar
// button or Alt+Tab would.
// Sets a control's text as a screen reader may, whatever the control says of itself.
int SetText(int id, const wchar_t* text) {
    const HWND form = MainWindow();
    const HWND control = form ? ::GetDlgItem(form, id) : nullptr;
    if (!control) return Print("no control"), 1;
    const LRESULT set = ::SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    Print(set ? "set" : "refused");
    return 0;
}

int Activate() {
    const HWND form = MainWindow();
    const bool asked = form && ::SetForegroundWindow(form);
    Print(asked ? "activated" : "not activated");
    return asked ? 0 : 1;
}

// Drops files onto the main window as the file manager does: a DROPFILES block in the
// program's own memory, handed over in WM_DROPFILES. Sent, so that the probe answers
// once the window has dealt with the drop.
int Drop(int count, wchar_t** paths) {
    const HWND form = MainWindow();
    if (!form) return Print("no window"), 1;
    std::wstring names;
    for (int i = 0; i < count; ++i) names.append(paths[i]).push_back(L'\0');
    names.push_back(L'\0');
    DROPFILES header{};
    header.pFiles = sizeof header;
    header.fWide = TRUE;
    std::string block(sizeof header + names.size() * sizeof(wchar_t), '\0');
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + sizeof header, names.data(), names.size() * sizeof(wchar_t));
    DWORD process = 0;
    ::GetWindowThreadProcessId(form, &process);
    const HANDLE program = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, process);
    void* const there = program ? ::VirtualAllocEx(program, nullptr, block.size(),
                                                   MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)
                                : nullptr;
    if (!there || !::WriteProcessMemory(program, there, block.data(), block.size(), nullptr))
        return Print("no memory in the program"), 1;
    ::CloseHandle(program);
    DWORD_PTR result = 0;
    const bool dealt = ::SendMessageTimeoutW(form, WM_DROPFILES, reinterpret_cast<WPARAM>(there), 0,
                                             SMTO_NORMAL, 30000, &result);
    Print(dealt ? "dropped" : "no answer");
    return dealt ? 0 : 1;
}

int Version(const wchar_t* path) {
    DWORD ignored = 0;
    std::string data(::GetFileVersionInfoSizeW(path, &ignored), '\0');
    if (data.empty() ||
        !::GetFileVersionInfoW(path, 0, static_cast<DWORD>(data.size()), data.data()))
        return Print("no version"), 1;
    struct Translation {
        WORD language, codePage;
    };
    Translation* translations = nullptr;
    UINT size = 0;
    if (!::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                          reinterpret_cast<void**>(&translations), &size))
        return Print("no translation"), 1;
    for (UINT i = 0; i < size / sizeof(Translation); ++i) {
        wchar_t block[64];
        std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\FileDescription",
                      translations[i].language, translations[i].codePage);
        wchar_t* text = nullptr;
        UINT length = 0;
        const bool found =
            ::VerQueryValueW(data.data(), block, reinterpret_cast<void**>(&text), &length);
        char language[16];
        std::snprintf(language, sizeof language, "%04x %04x", translations[i].language,
                      translations[i].codePage);
        Print(std::string("translation ") + language + " " +
              (found ? Utf8(std::wstring_view(text, length ? length - 1 : 0)) : "<none>"));
    }
    return 0;
}

int Hold(const wchar_t* path) {
    // Writing, as an editor or a camera's download would: readers may share, the
    // program's open for reading (which keeps writers out) may not.
    const HANDLE file = ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Print("cannot open " + Utf8(path)), 1;
    Print("held");
    ::Sleep(INFINITE);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring_view command = argc > 1 ? argv[1] : L"";
    if (command == L"form") return Form(argc > 2 ? _wtoi(argv[2]) : -11);
    if (command == L"boxes") return Boxes();
    if (command == L"alive") return Alive();
    if (command == L"glyphs") return Glyphs();
    if (command == L"states") return States();
    if (command == L"close") return Close();
    if (command == L"activate") return Activate();
    if (command == L"settext" && argc > 3) return SetText(_wtoi(argv[2]), argv[3]);
    if (command == L"drop" && argc > 2) return Drop(argc - 2, argv + 2);
    if (command == L"hold" && argc > 2) return Hold(argv[2]);
    if (command == L"version" && argc > 2) return Version(argv[2]);
    Print(
        "usage: window_probe form [H] | boxes | glyphs | states | alive | close | activate | "
        "settext ID TEXT | drop "
        "PATH... | hold PATH | version EXE");
    return 2;
}
