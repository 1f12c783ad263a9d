// A folder a batch copies into, opened once and held with what was learned of it.

#include "batch/posix/target_folder.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <limits>

#include "batch/posix/filesystem_facts.h"
#include "batch/posix/refusal.h"

namespace namecopy::file_layer {

namespace posix {

TargetFolder::TargetFolder(const std::string& path)
    : fd_(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
      readable_(fd_ ? ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1) {
    if (!fd_) Refuse(errno);
    struct statfs filesystem {};
    if (::fstatfs(fd_.get(), &filesystem) != 0) Refuse(errno);
    const auto type = static_cast<unsigned long>(filesystem.f_type);
    reservingIsCheap_ =
        type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == BTRFS_SUPER_MAGIC;
    closingNeverFails_ = ClosingNeverFailsOn(type);
    // tmpfs writes to a file one write at a time, but takes its pages by page faults at
    // once; ext4 lets reads go on beside another thread's write. 1 GiB took 0.57 (tmpfs)
    // and 0.50 (ext4) of cp's time so, against 0.98 and 0.75 one range after the other.
    if (type == TMPFS_MAGIC) ranges_ = RangesWay::ThroughAMapping;
    if (type == EXT4_SUPER_MAGIC) ranges_ = RangesWay::ThroughBuffers;
}

std::uint64_t TargetFolder::LargestFile() {
    // Copies running at once may ask together: one asks, the others wait for its answer. A failed
    // fstat counts as no limit, and that answer is kept too.
    std::call_once(largestAsked_, [this] {
        struct stat folder {};
        largestFile_ = ::fstat(fd_.get(), &folder) == 0 ? LargestFileOn(folder.st_dev)
                                                        : std::numeric_limits<std::uint64_t>::max();
    });
    return largestFile_;
}

}  // namespace posix

posix::TargetFolder& TargetFolders::Held::At(const std::string& path) {
    // Held through the open, so that two first copies into one folder share a single TargetFolder.
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = open.find(path);
    if (found != open.end()) return *found->second;
    // Throws before the map is touched, so a failure leaves no entry behind.
    auto folder = std::make_unique<posix::TargetFolder>(path);
    return *open.emplace(path, std::move(folder)).first->second;
}

TargetFolders::TargetFolders() : held_(std::make_unique<Held>()) {}
// Defined here because unique_ptr needs the complete Held to delete it.
TargetFolders::~TargetFolders() = default;

}  // namespace namecopy::file_layer
