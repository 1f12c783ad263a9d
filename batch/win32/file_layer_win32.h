#pragma once
// What the Win32 file layer makes of Windows' codes and paths, apart from the calls
// themselves, so that it can be checked on its own.

#include <cstddef>
#include <string>
#include <string_view>

#include "batch/copy_failure.h"

namespace namecopy::file_layer::win32 {

// A failed open or close needs no mapping: EInOutError takes Windows' code as it is,
// and the box's texts are those of Windows' own codes.

// Why a copy was refused, from the Windows error code of the call that refused it.
CopyFailureReason ReasonFor(unsigned long code);

// How much of a path names its folder: up to the last "\" or "/", or the drive of a
// drive-relative path ("c:name"); 0 for a bare name in the current folder.
std::size_t FolderLength(std::wstring_view path) noexcept;

// Whether `path` holds a ":" other than its drive's ("C:", "\\?\C:"). Windows reads
// one in a name as a stream of a file named by what comes before it (on NTFS), and
// other filesystems refuse it: no copy of ours is ever made so.
bool ColonPastTheDrive(std::wstring_view path) noexcept;

// The full path of `path`, however long; `path` itself when it cannot be told.
std::wstring FullPath(const std::wstring& path);

// `path` as the wide calls take it: as it is while it is short enough for the plain
// form, past that in the extended-length form ("\\?\C:\...", "\\?\UNC\server\..."),
// which reaches up to 32,767 characters whatever the system's long-path setting.
std::wstring ForWideCalls(const std::wstring& path);

}  // namespace namecopy::file_layer::win32
