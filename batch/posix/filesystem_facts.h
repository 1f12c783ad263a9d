#pragma once
// What the file layer learns of a filesystem from the mount table.

#include <sys/types.h>

#include <cstdint>

namespace namecopy::file_layer::posix {

// The largest file a filesystem can hold, where it is known to be smaller than a source
// may be; the largest value otherwise.
std::uint64_t LargestFileOn(dev_t device);

}  // namespace namecopy::file_layer::posix
