#pragma once
// What the kernel tells of the mounted filesystems (the mount table) and of the block
// devices under them (/sys/dev/block), read in one place for all that asks.

#include <sys/types.h>

#include <string>
#include <vector>

namespace namecopy::file_layer::posix {

// One line of the mount table, its paths as the table writes them (a space as \040).
struct Mount {
    dev_t device = 0;
    std::string root;        // where the mount starts within its filesystem
    std::string mountPoint;  // where it is mounted
    std::string type;        // "ext4", "fuse.fusefat", "cgroup2"
    std::string source;      // "/dev/sda1", an image file, or what the driver calls itself
    std::string options;     // the filesystem's own options ("rw,cpu,cpuacct")
};

// The mount table of this process, read from `root`'s /proc/self/mountinfo (a folder
// that stands for the machine's root, for tests; the machine's own by default).
std::vector<Mount> MountTable(const std::string& root = {});

// The first mount of the filesystem on `device` in the mount table; false when none is.
bool MountOf(dev_t device, Mount& mount);

// The /sys/dev/block folder of the block device `device`.
std::string BlockDeviceFolder(dev_t device);

// The first byte of the file `name` ("removable", "queue/rotational") of the block
// device at `sysfs`, or, as a partition has none of its own, of its disk one folder up;
// `folder` is where it was found. False when neither can be read.
bool ReadBlockDeviceFlag(const std::string& sysfs, const char* name, char& flag,
                         std::string& folder);

}  // namespace namecopy::file_layer::posix
