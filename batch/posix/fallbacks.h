#pragma once
// What each call answers where the filesystem, the kernel or a sandbox lacks what it
// needs, so that the copy falls back to the next way instead of being refused. One
// predicate for each fallback, named after what is missing.

#include <cerrno>

namespace namecopy::file_layer::posix {

// open(O_TMPFILE): filesystems without unnamed files say EOPNOTSUPP (FAT, exFAT and
// NTFS through FUSE, FUSE in general), kernels before 3.11 take it for O_DIRECTORY and
// say EISDIR, and some filesystems say EINVAL for the flag they do not know.
inline bool NoUnnamedTemporaries(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// renameat2(RENAME_NOREPLACE): FUSE drivers without rename flags say EINVAL (fusefat,
// exfat-fuse, ntfs-3g), kernels or sandboxes without the call say ENOSYS, filesystems
// without the flag EOPNOTSUPP.
inline bool NoRenameWithoutReplace(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// linkat between two names in one folder: FAT (fusefat, vfat) says EPERM, exFAT through
// FUSE ENOSYS, others EOPNOTSUPP or EINVAL; a sandbox may refuse the call with EACCES;
// a file out of links says EMLINK.
inline bool NoHardLinks(int error) {
    return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL ||
           error == EACCES || error == EMLINK || error == EXDEV;
}

// ioctl(FICLONE) and copy_file_range: filesystems that cannot share extents or copy in
// the kernel say EOPNOTSUPP, EINVAL, EXDEV (another filesystem), ENOTTY (no such ioctl),
// EISDIR or EBADF; sandboxes refuse the call itself (ENOSYS, EPERM, EACCES), and some
// filesystems refuse it for files in use (ETXTBSY).
inline bool NoInKernelCopy(int error) {
    return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == EXDEV ||
           error == ENOTTY || error == EISDIR || error == EBADF || error == EPERM ||
           error == EACCES || error == ETXTBSY;
}

// The rename or link that publishes a copy the way that worked for earlier copies into
// its folder (held by the batch: the same filesystem): what it answers where the rename
// flag or the links are missing (EINVAL, EPERM, EACCES, ENOSYS…) is also what some
// filesystems say of a name. A try on a name of ours tells which: if the way still
// works there the name is refused, else the next way is taken.
inline bool MayBeTheWayRefused(int error) {
    return NoRenameWithoutReplace(error) || NoHardLinks(error);
}

}  // namespace namecopy::file_layer::posix
