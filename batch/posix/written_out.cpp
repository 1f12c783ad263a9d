// Whether a folder is on a disk that may be pulled out or lose its power unannounced,
// and the wait until what was written there is on that disk.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "batch/file_layer.h"
#include "batch/posix/file_layer_posix.h"
#include "batch/posix/mount_table.h"
#include "batch/posix/path_parts.h"
#include "batch/posix/target_folder.h"
#include "batch/posix/unique_fd.h"

namespace namecopy::file_layer {
namespace {

using posix::UniqueFd;

// What stands behind a filesystem, as far as it can be told.
enum class Backing { Fixed, Removable, Unknown };

// What the look at a filesystem found: its disk, and whether that disk is reached
// through another filesystem's cache (an image file, a loop device over a file).
struct Behind {
    Backing backing = Backing::Fixed;
    bool throughAFile = false;
};

Backing BackingOf(dev_t device, int depth, Behind& behind);

// A block device: removable by its own word (a card reader, most sticks), or hanging
// off USB (USB disks that call themselves fixed); a loop device is its file's disk.
Backing BackingOfBlockDevice(dev_t device, int depth, Behind& behind) {
    const std::string sysfs = posix::BlockDeviceFolder(device);
    if (posix::BlockDeviceIsRemovable(sysfs)) return Backing::Removable;
    char file[PATH_MAX] = {};
    const UniqueFd backing(::open((sysfs + "/loop/backing_file").c_str(), O_RDONLY | O_CLOEXEC));
    if (!backing) return Backing::Fixed;
    const ssize_t length = ::read(backing.get(), file, sizeof file - 1);
    if (length <= 0) return Backing::Unknown;
    file[length] = '\0';
    if (char* const newline = std::strchr(file, '\n')) *newline = '\0';
    struct stat status {};
    if (::stat(file, &status) != 0) return Backing::Unknown;
    behind.throughAFile = true;
    return BackingOf(status.st_dev, depth + 1, behind);
}

// The disk behind a filesystem. Filesystems without a block device of their own
// (major 0: tmpfs, FUSE, btrfs) are told by the source in the mount table: a block
// device, or an image file whose own disk decides. A FUSE driver whose source says
// nothing (fusefat names itself) may be writing to a stick: it cannot be told.
Backing BackingOf(dev_t device, int depth, Behind& behind) {
    if (depth > 4) return Backing::Unknown;
    if (::major(device) != 0) return BackingOfBlockDevice(device, depth, behind);
    posix::Mount mount;
    if (!posix::MountOf(device, mount)) return Backing::Fixed;
    // A source with a space in it comes as \040 and is not found: the driver's type decides.
    const std::string& source = mount.source;
    struct stat status {};
    if (source.starts_with("/") && ::stat(source.c_str(), &status) == 0) {
        // The driver writes to the device or the file through the kernel's cache.
        behind.throughAFile = true;
        if (S_ISBLK(status.st_mode)) return BackingOfBlockDevice(status.st_rdev, depth + 1, behind);
        if (S_ISREG(status.st_mode)) return BackingOf(status.st_dev, depth + 1, behind);
    }
    return mount.type.starts_with("fuse") ? Backing::Unknown : Backing::Fixed;
}

Behind BehindDevice(dev_t device) {
    Behind behind;
    behind.backing = BackingOf(device, 0, behind);
    return behind;
}

Behind BehindFolder(const std::string& path) {
    struct stat status {};
    if (::stat(posix::Split(path).folder.c_str(), &status) != 0) return {};
    return BehindDevice(status.st_dev);
}

}  // namespace

namespace posix {

bool BlockDeviceIsRemovable(const std::string& sysfs) {
    char real[PATH_MAX];
    if (::realpath(sysfs.c_str(), real) && std::strstr(real, "/usb")) return true;
    char flag = '0';
    std::string disk;
    return ReadBlockDeviceFlag(sysfs, "removable", flag, disk) && flag == '1';
}

}  // namespace posix

bool OnRemovableDisk(const std::string& path) {
    return BehindFolder(path).backing != Backing::Fixed;
}

void WaitUntilOnDisk(TargetFolders& folders) {
    TargetFolders::Held& held = folders.held();
    const std::lock_guard<std::mutex> lock(held.mutex);
    bool everything = false;
    for (const auto& [path, folder] : held.open) {
        // The folder as the batch holds it, whatever it is called now.
        struct stat status {};
        if (::fstat(folder->fd(), &status) != 0) continue;
        const Behind behind = BehindDevice(status.st_dev);
        // The filesystem's own writes, and those it failed to make since the folder was
        // opened (a write error is reported once, to every descriptor open then).
        const UniqueFd reopened(
            folder->readable() < 0 ? ::openat(folder->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                   : -1);
        const int fd = folder->readable() >= 0 ? folder->readable() : reopened.get();
        if (fd >= 0 && ::syncfs(fd) != 0)
            throw EInOutError(errno, EInOutError::OtherMessage(errno), errno);
        // A FUSE driver writes to its image or device through the kernel's cache, and a
        // loop device to its file, which the syncfs of the filesystem does not reach (nor
        // can it be told where a driver writes): then everything is written out. What a
        // FUSE driver keeps in its own memory (fusefat, exfat-fuse and ntfs-3g write a
        // file's data as it comes and its entry when it is closed) is its own to write.
        everything = everything || behind.throughAFile || behind.backing == Backing::Unknown;
    }
    if (everything) ::sync();
}

}  // namespace namecopy::file_layer
