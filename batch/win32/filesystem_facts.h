#pragma once
// What the Win32 file layer learns of the volume a folder is on.

#include <windows.h>

#include <string>

namespace namecopy::file_layer::win32 {

// The longest name a component of a path on the volume of `folder` may have; 255 when
// it cannot be told.
DWORD LongestNameIn(const std::wstring& folder);

}  // namespace namecopy::file_layer::win32
