#pragma once
// What the Win32 file layer keeps of an open source.

#include <windows.h>

#include <cstdint>

#include "batch/file_layer.h"

namespace namecopy::file_layer {

struct SourceFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::uint64_t size = 0;  // when opened
};

}  // namespace namecopy::file_layer
