#pragma once
// The window's stored description: its place and size, its font, and each
// control with its kind, place, size and first text, all for 96 pixels per inch.
// The controls are made in this order, which is also the tab order.

#include <windows.h>

#include <array>

namespace namecopy {

struct Place {
    int left, top, width, height;
};

struct ControlLayout {
    const wchar_t* name;
    int id;
    const wchar_t* windowClass;
    DWORD style;
    DWORD exStyle;
    Place place;  // in the client area
    const wchar_t* text;
};

struct FormLayout {
    const wchar_t* windowClass = L"TForm1";
    const wchar_t* caption = L"Form1";
    Place place{192, 107, 870, 640};  // on the screen; the outer size, frame included
    const wchar_t* fontFace = L"MS Sans Serif";
    int fontHeight = -11;
};

inline constexpr int kButton1 = 101, kMemo1 = 102, kEdit1 = 103, kEdit2 = 104, kLabel1 = 105,
                     kLabel2 = 106;

inline constexpr FormLayout kForm1;

inline constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// clang-format off
inline const std::array<ControlLayout, 6> kForm1Controls{{
    {L"Button1", kButton1, L"BUTTON", kChild | WS_TABSTOP | BS_PUSHBUTTON, 0, {16, 9, 75, 25},
     L"Открыть"},
    {L"Memo1", kMemo1, L"EDIT", kChild | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
     WS_EX_CLIENTEDGE, {8, 72, 265, 89}, L""},
    {L"Edit1", kEdit1, L"EDIT", kChild | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE,
     {136, 8, 121, 21}, L"префикс ПС"},
    {L"Edit2", kEdit2, L"EDIT", kChild | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE,
     {136, 40, 121, 21}, L"c:\\"},
    {L"Label1", kLabel1, L"STATIC", kChild | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, {264, 8, 104, 13},
     L"(K5, T3, T6, Z5, Z9...)"},
    {L"Label2", kLabel2, L"STATIC", kChild | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, {264, 40, 157, 13},
     L"куда сложить готовые файлы?"},
}};
// clang-format on

}  // namespace namecopy
