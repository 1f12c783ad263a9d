// What the file layer learns of a filesystem, from the mount table and /sys.

#include "batch/posix/filesystem_facts.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/posix/mount_table.h"
#include "batch/posix/path_parts.h"
#include "batch/posix/unique_fd.h"
#include "batch/threads.h"

namespace namecopy::file_layer {

namespace posix {

// The largest file a filesystem can hold, where it is known to be smaller than a source
// may be: FAT's 4 GiB less a byte, 2 GiB through fusefat. The kernel's driver says
// EFBIG at once, but the FUSE one only after writing it all, and then EPERM, so the
// type is looked up in the mount table.
std::uint64_t LargestFileOn(dev_t device) {
    constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t largest = kAny;
    for (const Mount& mount : MountTable()) {
        if (mount.device != device) continue;
        if (mount.type == "vfat" || mount.type == "msdos") largest = (std::uint64_t{1} << 32) - 1;
        if (mount.type == "fuse.fusefat") largest = std::uint64_t{1} << 31;
    }
    return largest;
}

bool ClosingNeverFailsOn(unsigned long type) noexcept {
    return type == TMPFS_MAGIC || type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC ||
           type == BTRFS_SUPER_MAGIC;
}

}  // namespace posix

bool RoomIsShortFor(const std::vector<std::string>& sources, const std::string& path,
                    std::uint64_t extra) {
    struct statvfs room {};
    if (::statvfs(posix::Split(path).folder.c_str(), &room) != 0 || room.f_blocks == 0)
        return false;
    const std::uint64_t unit = room.f_frsize != 0 ? room.f_frsize : room.f_bsize;
    const std::uint64_t left = std::uint64_t{room.f_bavail} * unit;
    // The sources are looked at by a few threads at once where there are many: 20,000
    // small ones took 20 ms one after the other, a tenth of what their copies take.
    std::atomic<std::uint64_t> taken{extra};
    const auto takeFrom = [&](std::size_t from, std::size_t to) {
        std::uint64_t mine = 0;
        for (std::size_t next = from; next < to; ++next) {
            struct stat status {};
            if (::stat(sources[next].c_str(), &status) == 0 && S_ISREG(status.st_mode))
                mine +=
                    (static_cast<std::uint64_t>(status.st_size) + unit - 1) / unit * unit + unit;
            if ((next - from) % 256 != 255 && next + 1 != to) continue;
            if (taken.fetch_add(mine, std::memory_order_relaxed) + mine > left) return;
            mine = 0;
        }
    };
    constexpr std::size_t kEachAtLeast = 2000, kAtMost = 8;
    const std::size_t parts = std::clamp<std::size_t>(
        std::min(sources.size() / kEachAtLeast, CoresForThisProgram()), 1, kAtMost);
    const std::size_t each = (sources.size() + parts - 1) / parts;
    std::vector<std::thread> helpers;
    std::size_t from = each;  // the first part is this thread's
    for (; from < sources.size(); from += each) {
        try {
            helpers.emplace_back(takeFrom, from, std::min(from + each, sources.size()));
        } catch (const std::system_error&) {  // no more threads: the rest is this one's
            break;
        }
    }
    takeFrom(0, std::min(each, sources.size()));
    if (from < sources.size()) takeFrom(from, sources.size());
    for (std::thread& helper : helpers) helper.join();
    return taken.load(std::memory_order_relaxed) > left;
}

bool ClonesInto(const std::string& source, const std::string& path) {
    const posix::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const posix::UniqueFd out(
        ::open(posix::Split(path).folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    return in && out && ::ioctl(out.get(), FICLONE, in.get()) == 0;
}

namespace posix {

bool DiskSeeksSlowly(dev_t device) {
    // Filesystems without a block device of their own (tmpfs, FUSE) have major 0.
    if (::major(device) == 0) return false;
    char flag = '0';
    std::string disk;
    // A partition has no queue of its own: its disk's is one folder up.
    if (!ReadBlockDeviceFlag(BlockDeviceFolder(device), "queue/rotational", flag, disk) ||
        flag != '1')
        return false;
    // A virtual machine's virtio disk says it rotates whatever its host's disk is (the
    // flag is the kernel's default there); copies made at once were measured twice as
    // fast on one, so only a disk that tells its own rotation is taken at its word.
    char driver[256];
    const ssize_t length = ::readlink((disk + "/device/driver").c_str(), driver, sizeof driver - 1);
    if (length <= 0) return true;
    return !std::string_view(driver, static_cast<std::size_t>(length)).ends_with("/virtio_blk");
}

}  // namespace posix

bool SeeksAreSlow(const std::string& path) {
    struct stat status {};
    return ::stat(posix::Split(path).folder.c_str(), &status) == 0 &&
           posix::DiskSeeksSlowly(status.st_dev);
}

}  // namespace namecopy::file_layer
