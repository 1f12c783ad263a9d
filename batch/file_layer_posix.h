#pragma once
// The POSIX file layer's ways of publishing a finished copy under its name. The copy
// picks the first the destination's filesystem supports; tests may start further down.

#include <string>

#include "batch/file_layer.h"

namespace namecopy::file_layer::posix {

enum class Publication {
    UnnamedTemporary,   // O_TMPFILE in the destination folder, then linkat to the name
    UnnamedTemporaryThroughProc,  // the same, linked only by its /proc path
    RenameNoReplace,    // a hidden temporary name, then renameat2(RENAME_NOREPLACE)
    LinkThenUnlink,     // a hidden temporary name, then link to the name and unlink
};

void CopyWithoutOverwrite(SourceFile& source, const std::string& destination,
                          Publication firstToTry, const CopyControl& control = {});

}  // namespace namecopy::file_layer::posix
