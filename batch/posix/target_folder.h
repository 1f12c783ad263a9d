#pragma once
// A folder a batch copies into, held open, and what its copies learned of its filesystem.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "batch/early_look.h"
#include "batch/file_layer.h"
#include "batch/posix/file_layer_posix.h"
#include "batch/posix/ranges_at_once.h"
#include "batch/posix/unique_fd.h"

namespace namecopy::file_layer::posix {

class TargetFolder {
public:
    // Opens the folder and asks its filesystem's type; refuses the copy if it cannot.
    explicit TargetFolder(const std::string& path);

    int fd() const noexcept { return fd_.get(); }

    // The folder opened for reading when it was first opened, for what asks that of a
    // descriptor (syncfs, which tells the write errors since); -1 if it could not be.
    int readable() const noexcept { return readable_.get(); }

    // Whether reserving a copy's blocks up front is cheap here: only where the filesystem
    // keeps extents (ext4, xfs, btrfs). tmpfs clears every page it reserves, and the copy
    // writes them again.
    bool ReservingIsCheap() const noexcept { return reservingIsCheap_; }

    // Whether closing a file here never fails (ClosingNeverFailsOn).
    bool ClosingNeverFails() const noexcept { return closingNeverFails_; }

    // What the looks at names here found, for the copies' early looks.
    EarlyLooks& Looks() noexcept { return looks_; }

    // How a large copy's pieces are written at once here: where that was measured faster
    // than one range after the other (tmpfs, ext4).
    RangesWay Ranges() const noexcept { return ranges_; }

    // The largest file the filesystem takes (see LargestFileOn), asked at its first use.
    std::uint64_t LargestFile();

    // The way of publishing that worked here last; none before the first copy.
    bool WayKnown() const noexcept { return way_.load(std::memory_order_relaxed) >= 0; }
    Publication Way() const noexcept {
        return static_cast<Publication>(way_.load(std::memory_order_relaxed));
    }
    void KeepWay(Publication way) noexcept {
        way_.store(static_cast<int>(way), std::memory_order_relaxed);
    }

    // A clone refused for a source on `device` (ext4 refuses every one) is not asked for
    // again for sources there.
    bool CloneRefusedFrom(dev_t device) const noexcept {
        return cloneRefusedFrom_.load(std::memory_order_relaxed) == device;
    }
    void RefuseClonesFrom(dev_t device) noexcept {
        cloneRefusedFrom_.store(device, std::memory_order_relaxed);
    }

private:
    UniqueFd fd_;
    UniqueFd readable_;
    bool reservingIsCheap_ = false;
    bool closingNeverFails_ = false;
    RangesWay ranges_ = RangesWay::OneAfterTheOther;
    std::once_flag largestAsked_;
    std::uint64_t largestFile_ = 0;
    std::atomic<int> way_{-1};
    std::atomic<dev_t> cloneRefusedFrom_{static_cast<dev_t>(-1)};
    EarlyLooks looks_;
};

}  // namespace namecopy::file_layer::posix

namespace namecopy::file_layer {

struct TargetFolders::Held {
    // The folder at `path` (a folder text as Split gives it), opened at its first use. A
    // folder that cannot be opened is tried again at the next copy: it may appear.
    posix::TargetFolder& At(const std::string& path);

    std::mutex mutex;
    std::map<std::string, std::unique_ptr<posix::TargetFolder>, std::less<>> open;
};

}  // namespace namecopy::file_layer
