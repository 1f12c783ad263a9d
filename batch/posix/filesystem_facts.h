#pragma once
// What the file layer learns of a filesystem from the mount table.

#include <sys/types.h>

#include <cstdint>

namespace namecopy::file_layer::posix {

// The largest file a filesystem can hold, where it is known to be smaller than a source
// may be; the largest value otherwise.
std::uint64_t LargestFileOn(dev_t device);

// Whether closing a file on a filesystem of this type (statfs's f_type) never fails:
// tmpfs, ext2 to ext4, xfs and btrfs only let the file go at its close. Filesystems that
// are asked to write or forward something then (FUSE, network shares, overlays) may fail.
bool ClosingNeverFailsOn(unsigned long type) noexcept;

// Whether the disk of the filesystem on `device` pays for each seek (see SeeksAreSlow).
bool DiskSeeksSlowly(dev_t device);

}  // namespace namecopy::file_layer::posix
