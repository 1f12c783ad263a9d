#pragma once
// What the Win32 file layer makes of Windows' codes and paths, apart from the calls
// themselves, so that it can be checked on its own.

#include <cstddef>
#include <string_view>

#include "batch/copy_failure.h"
#include "batch/in_out_error.h"

namespace namecopy::file_layer::win32 {

// A failed open or close: Windows' code, with the error box's text for the codes it
// knows and "I/O error <code>" for any other.
EInOutError InOutErrorFor(unsigned long code);

CopyFailureReason ReasonFor(unsigned long code);

// How much of a path names its folder: up to the last "\" or "/", or the drive of a
// drive-relative path ("c:name"); 0 for a bare name in the current folder.
std::size_t FolderLength(std::wstring_view path) noexcept;

}  // namespace namecopy::file_layer::win32
