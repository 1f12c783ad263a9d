#pragma once
// A large file's content copied in pieces by several threads at once, where the
// filesystem lets them write at the same time.

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace namecopy::file_layer::posix {

enum class RangesWay {
    // One range after the other: the filesystem writes to one file one write at a time
    // anyway, or copies made at once were not measured faster there.
    OneAfterTheOther,
    // Read into a shared mapping of the copy (tmpfs): its pages are taken by page faults,
    // which do not take the file's write lock that writes wait for.
    ThroughAMapping,
    // Read into a buffer and written (ext4): each thread's reads go on while another's
    // write holds the file.
    ThroughBuffers,
};

// Copies [0, size) of `in` into `out`, which is already `size` bytes long, piece by
// piece on up to `threads` threads of its own, in the way given. The mapping is only
// ever written by the kernel's reads into it: a page that cannot be had (a full disk)
// fails the read instead of raising a signal, and the piece is then written by an
// ordinary write, which tells why. Meanwhile this thread calls `chunkDone(copied)` each
// time another `chunk` bytes are done, and once all are; what it throws ends the copy,
// the other threads stopping after the piece they are on. A source that ends early is
// copied to its end. Throws CopyRefused; false when the copy could not be begun this way
// (no room for the mapping, no thread), nothing having been copied.
bool CopyRangesAtOnce(int in, int out, off_t size, std::size_t threads, RangesWay way, off_t chunk,
                      const std::function<void(off_t copied)>& chunkDone);

}  // namespace namecopy::file_layer::posix
