#pragma once
// The content of a copy, its time and its attributes, written into a file of ours.

#include <windows.h>

#include <cstdint>

#include "batch/file_layer.h"

namespace namecopy::file_layer::win32 {

// Copies the content in chunks, telling the bytes after each; a stop asked for after a
// chunk, before the last, ends it with CopyStopped. Returns the code of a failure, or 0.
DWORD CopyContent(HANDLE from, HANDLE to, std::uint64_t size, const CopyControl& control);

// Sets the attributes (0 leaves them as they are) and, if given, the last write time of
// an open file. Returns false when the filesystem refused.
bool SetBasicInfo(HANDLE file, DWORD attributes, const FILETIME* lastWrite = nullptr);

}  // namespace namecopy::file_layer::win32
