#pragma once
// The window speaks UTF-16, the shared layers UTF-8: texts cross here, and only
// here.

#include <windows.h>

#include <string>
#include <string_view>

namespace namecopy {

std::string ToUtf8(std::wstring_view text);
std::wstring ToWide(std::string_view text);

// A window's text, whatever its length.
std::wstring WindowText(HWND window);

}  // namespace namecopy
