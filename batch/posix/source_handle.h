#pragma once
// What the POSIX file layer keeps of an open source.

#include <sys/stat.h>

#include "batch/file_layer.h"

namespace namecopy::file_layer {

struct SourceFile::Handle {
    int fd = -1;
    struct stat status {};  // as it was at the open
};

}  // namespace namecopy::file_layer
