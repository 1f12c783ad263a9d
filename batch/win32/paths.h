#pragma once
// Paths as the wide calls take them, beyond what file_layer_win32.h shows.

#include <windows.h>

#include <string>
#include <string_view>

namespace namecopy::file_layer::win32 {

// UTF-8 to UTF-16, strictly: bytes that are not UTF-8, or a NUL, would name some other
// file than the one meant, so they are refused instead of guessed at. Returns the code.
DWORD ToWide(std::string_view text, std::wstring& wide);

// The path as the kernel names it, for a rename through a handle.
std::wstring KernelPath(const std::wstring& path);

}  // namespace namecopy::file_layer::win32
