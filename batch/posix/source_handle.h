#pragma once
// What the POSIX file layer keeps of an open source.

#include <sys/stat.h>

#include "batch/file_layer.h"

namespace namecopy::file_layer {

struct SourceFile::Handle {
    int fd = -1;
    struct stat status {};  // as it was at the open
    // On a filesystem whose times may not show a write in place (FAT, exFAT, FUSE, an SMB
    // share), the source is watched while it is copied; `leased`: by a read lease held
    // since the open; `onAShare`: otherwise by its change time too, asked of the server.
    bool watched = false;
    bool leased = false;
    bool onAShare = false;
    // Its filesystem's close never fails (ClosingNeverFailsOn).
    bool closingNeverFails = false;
};

}  // namespace namecopy::file_layer
