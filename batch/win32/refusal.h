#pragma once
// How the Win32 file layer gives up on a copy: refused with its reason.

#include <windows.h>

#include "batch/file_layer.h"
#include "batch/win32/file_layer_win32.h"

namespace namecopy::file_layer::win32 {

// CopyRefused from the Windows code of the call that refused the copy.
[[noreturn]] inline void Refuse(DWORD error) {
    throw CopyRefused{static_cast<int>(error), ReasonFor(error)};
}

// Whether a code says that the name is taken.
inline bool SaysTaken(DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

}  // namespace namecopy::file_layer::win32
