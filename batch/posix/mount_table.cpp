// The mount table and the block devices' folders, read for the file layer.

#include "batch/posix/mount_table.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "batch/posix/unique_fd.h"

namespace namecopy::file_layer::posix {

// Turns the kernel's mount table into Mount records and finds the flags of the block devices under
// them. Nothing is cached: each MountTable call reads the file again, and MountOf searches such a
// fresh list. BlockDeviceFolder builds the path that ReadBlockDeviceFlag takes as `sysfs`.
std::vector<Mount> MountTable(const std::string& root) {
    std::vector<Mount> found;
    std::ifstream file(root + "/proc/self/mountinfo");
    for (std::string line; std::getline(file, line);) {
        // "36 35 98:0 /root /mnt opts … - fstype source superopts"
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        // Optional fields vary in number before the separator, so each half is parsed from its own
        // start.
        std::istringstream before(line.substr(0, separator));
        std::istringstream after(line.substr(separator + 3));
        std::string id, parent, device;
        Mount mount;
        if (!(before >> id >> parent >> device >> mount.root >> mount.mountPoint)) continue;
        if (!(after >> mount.type >> mount.source)) continue;
        after >> mount.options;
        unsigned major = 0, minor = 0;
        char colon = 0;
        std::istringstream numbers(device);
        // "98:0" gives major 98, minor 0; a malformed number leaves device 0 and the mount still
        // listed.
        if (numbers >> major >> colon >> minor && colon == ':')
            mount.device = makedev(major, minor);
        found.push_back(std::move(mount));
    }
    return found;
}

// `mount` is left untouched when false is returned.
bool MountOf(dev_t device, Mount& mount) {
    for (Mount& each : MountTable())
        if (each.device == device) {
            mount = std::move(each);
            return true;
        }
    return false;
}

std::string BlockDeviceFolder(dev_t device) {
    return "/sys/dev/block/" + std::to_string(::major(device)) + ":" +
           std::to_string(::minor(device));
}

bool ReadBlockDeviceFlag(const std::string& sysfs, const char* name, char& flag,
                         std::string& folder) {
    // The kernel follows the "8:1" link before applying "..", so the second try reaches the disk's
    // folder, not /sys/dev/block.
    for (const char* disk : {"", "/.."}) {
        const UniqueFd fd(::open((sysfs + disk + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
        if (fd && ::read(fd.get(), &flag, 1) == 1) {
            folder = sysfs + disk;
            return true;
        }
    }
    return false;
}

}  // namespace namecopy::file_layer::posix
