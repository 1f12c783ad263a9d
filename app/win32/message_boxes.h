#pragma once
// The program's boxes, captioned with the application title. Texts in UTF-8.

#include <windows.h>

#include <string>

#include "app/common/box_texts.h"

namespace namecopy {

// The executable's name cut at its first ".", as every box's caption.
std::wstring ApplicationTitle();

// The central error report: the message with its final period, the error icon,
// one OK button.
void ShowErrorBox(HWND owner, const std::string& message);

// A warning with one OK button; a list too long for the text is behind a
// "details" expander.
void ShowWarningBox(HWND owner, const BoxText& text);

}  // namespace namecopy
