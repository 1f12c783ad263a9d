#pragma once
// How the POSIX file layer gives up: a source that cannot be opened or closed stops the
// batch, a copy that cannot be made is refused with its reason.

#include <cerrno>
#include <string>
#include <string_view>

#include "batch/file_layer.h"

namespace namecopy::file_layer::posix {

// EInOutError for a source at `path`, from the errno of the call that failed.
[[noreturn]] void ThrowInOutError(int error, const std::string& path);

// CopyRefused from the errno of the call that refused the copy; `name` as for ReasonFor.
[[noreturn]] void Refuse(int error, std::string_view name = {});

// The disk, or the user's share of it, is full.
inline bool OutOfSpace(int error) { return error == ENOSPC || error == EDQUOT; }

// The copy does not fit: no space left, or a file larger than the filesystem or a size
// limit allows.
inline bool NoRoomForTheFile(int error) { return OutOfSpace(error) || error == EFBIG; }

}  // namespace namecopy::file_layer::posix
