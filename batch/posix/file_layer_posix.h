#pragma once
// What the POSIX file layer makes of errno values, and its ways of publishing a
// finished copy under its name, so that each can be checked on its own.

#include <string>
#include <string_view>

#include "batch/copy_failure.h"
#include "batch/file_layer.h"
#include "batch/in_out_error.h"

namespace namecopy::file_layer::posix {

// A source that cannot be opened or closed: errno as the error box shows it. ENOENT is
// a missing file when the folder on its path exists, a missing folder otherwise.
EInOutError InOutErrorFor(int error, bool folderExists);

// Why a copy was refused, from the errno of the call that refused it. `name` is the
// name the copy was to take, given only for the calls that create or publish it: some
// filesystems refuse a name they cannot store with EPERM (FAT through FUSE) or ENOENT
// (exFAT through FUSE), and those are read as such only for a name that holds
// characters such filesystems refuse.
CopyFailureReason ReasonFor(int error, std::string_view name = {});

// Whether a name holds what FAT, exFAT or NTFS cannot store: one of : ? * " < > | \,
// a control character, or bytes that are not UTF-8.
bool NameSomeFilesystemsRefuse(std::string_view name) noexcept;

// Whether the block device at `sysfs` (its /sys/dev/block folder, or a partition's)
// says it is removable, or hangs off USB.
bool BlockDeviceIsRemovable(const std::string& sysfs);

enum class Publication {
    UnnamedTemporary,             // O_TMPFILE in the destination folder, then linkat to the name
    UnnamedTemporaryThroughProc,  // the same, linked only by its /proc path
    RenameNoReplace,              // a hidden temporary name, then renameat2(RENAME_NOREPLACE)
    LinkThenUnlink,               // a hidden temporary name, then link to the name and unlink
    // Created under its name with O_EXCL and written there, removed on any failure: for
    // filesystems with neither no-replace renames nor hard links (FAT, exFAT through
    // FUSE). It never overwrites, but a crash or a pulled stick during the copy can
    // leave a partial file under the name.
    ExclusiveCreate,
};

// Tries `firstToTry` and the ways after it, in order, each until the destination's
// filesystem shows it lacks what that way needs. Returns the way that published it.
Publication CopyWithoutOverwrite(SourceFile& source, const std::string& destination,
                                 Publication firstToTry, const CopyControl& control = {});

}  // namespace namecopy::file_layer::posix
