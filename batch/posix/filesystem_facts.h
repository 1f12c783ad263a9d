#pragma once
// What the file layer learns of a filesystem: the largest file it takes, the way of
// publishing that works there.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "batch/file_layer_posix.h"

namespace namecopy::file_layer::posix {

// The largest file a filesystem can hold, where it is known to be smaller than a source
// may be; the largest value otherwise.
std::uint64_t LargestFileOn(dev_t device);

// The way of publishing that worked last on each filesystem, by the device of the
// destination folder and the filesystem's type (another disk may come to the same
// device), so that a batch does not try the ways that fail there for every file. A way
// that stops working is found out and replaced. Copies run on several threads at once.
class PublicationMemo {
public:
    using Key = std::pair<dev_t, long>;
    std::optional<posix::Publication> Find(const Key& key) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = ways_.find(key);
        if (found == ways_.end()) return std::nullopt;
        return found->second;
    }
    void Keep(const Key& key, posix::Publication way) {
        const std::lock_guard<std::mutex> lock(mutex_);
        ways_[key] = way;
    }

private:
    std::mutex mutex_;
    std::map<Key, posix::Publication> ways_;
};

PublicationMemo& Memo();

}  // namespace namecopy::file_layer::posix
