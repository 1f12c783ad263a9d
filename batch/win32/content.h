#pragma once
// The content of a copy, its time and its attributes, written into a file of ours.

#include <windows.h>

#include <cstdint>

#include "batch/file_layer.h"

namespace namecopy::file_layer::win32 {

// Copies the content in chunks, telling the bytes after each; a stop asked for after a
// chunk, before the last, ends it with CopyStopped. Returns the code of a failure, or 0.
DWORD CopyContent(HANDLE from, HANDLE to, std::uint64_t size, const CopyControl& control);

// Sets the attributes (0 leaves them as they are) of an open file. Returns false when
// the filesystem refused.
bool SetAttributes(HANDLE file, DWORD attributes);

// Gives an open file the last write and last access times of `source`. Both are set:
// exFAT through FUSE, under Wine, takes a time left as it is for the current time and
// stores that as the last write time too.
bool SetTimesOf(HANDLE file, const FILE_BASIC_INFO& source);

}  // namespace namecopy::file_layer::win32
