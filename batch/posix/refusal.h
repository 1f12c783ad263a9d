#pragma once
// How the POSIX file layer gives up: a source that cannot be opened or closed stops the
// batch, a copy that cannot be made is refused with its reason.

#include <string>
#include <string_view>

#include "batch/file_layer.h"

namespace namecopy::file_layer::posix {

// EInOutError for a source at `path`, from the errno of the call that failed.
[[noreturn]] void ThrowInOutError(int error, const std::string& path);

// CopyRefused from the errno of the call that refused the copy; `name` as for ReasonFor.
[[noreturn]] void Refuse(int error, std::string_view name = {});

}  // namespace namecopy::file_layer::posix
