#pragma once
// What FAT through FUSE answers that means something else than it says: EPERM for a full
// disk, for a name outside ASCII and for one too long alike, where other drivers say
// ENOSPC, EILSEQ or ENAMETOOLONG. One predicate for each place such an answer is read.

#include <linux/magic.h>
#include <sys/statfs.h>

#include <cerrno>

namespace namecopy::file_layer::posix {

// A write into the file just made for the copy: such a file is not refused for its
// access, so EPERM is the full disk's.
inline bool WriteSaysDiskFull(int error) { return error == EPERM; }

// The creation of a hidden temporary of ours in `folder`: FAT through FUSE says EPERM
// where it has no room for a name (a full disk, or a folder that cannot grow by a
// cluster); a Linux filesystem says it only of a folder it keeps from any change.
inline bool CreateSaysDiskFull(int error, int folder) {
    struct statfs filesystem {};
    return error == EPERM && ::fstatfs(folder, &filesystem) == 0 &&
           static_cast<unsigned long>(filesystem.f_type) == FUSE_SUPER_MAGIC;
}

// The creation of a copy under its name: EPERM may be the name's (outside ASCII, too
// long) or the full disk's, which a name of ours then tells apart.
inline bool MayBeNameOrDiskFull(int error) { return error == EPERM; }

// That name of ours, in ASCII and as long as the refused one, could not be created
// either: the folder has no room for a name.
inline bool NoRoomForOurName(int error) { return error == EPERM || error == ENOSPC; }

}  // namespace namecopy::file_layer::posix
