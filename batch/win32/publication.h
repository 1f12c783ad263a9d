#pragma once
// How a finished copy takes its name without replacing what stands there: written
// whole under a hidden temporary name beside it, then renamed.

#include <windows.h>

#include <string>

#include "batch/file_layer.h"

namespace namecopy::file_layer::win32 {

// The copy made whole under a hidden temporary name in `folder`, held open until it is
// renamed to `target`; whatever ends it early, the temporary goes. Throws CopyRefused
// or CopyStopped.
void CopyThroughTemporary(SourceFile& source, const std::wstring& folder,
                          const std::wstring& target, const CopyControl& control);

// Removes a file through a handle that has DELETE access; a read-only file is made
// writable first, as it cannot be deleted as it is.
void DeleteThrough(HANDLE file);

}  // namespace namecopy::file_layer::win32
