#pragma once
// What the POSIX file layer keeps of an open source.

#include <sys/stat.h>

#include "batch/file_layer.h"

namespace namecopy::file_layer {

struct SourceFile::Handle {
    int fd = -1;
    struct stat status {};  // as it was at the open
    // On a filesystem whose times may not show a write in place (FAT, exFAT, FUSE), the
    // source is watched while it is copied; `leased`: by a read lease held since the open.
    bool watched = false;
    bool leased = false;
};

}  // namespace namecopy::file_layer
