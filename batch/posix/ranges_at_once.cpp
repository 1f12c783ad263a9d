// A large file's pieces copied by several threads at once.

#include "batch/posix/ranges_at_once.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/file_layer.h"
#include "batch/posix/content.h"
#include "batch/posix/refusal.h"

namespace namecopy::file_layer::posix {
namespace {

// The piece a thread takes at a time. Small, since each thread's pages stay mapped until
// its piece is done, and the program's resident memory is what it maps: 1 MiB pieces
// took no longer here than larger ones.
constexpr off_t kPiece = 1 << 20;

class Pieces {
public:
    Pieces(int in, int out, off_t size, char* mapping, off_t chunk)
        : in_(in), out_(out), size_(size), mapping_(mapping), chunk_(chunk) {}

    // On each helping thread: takes and copies pieces until none is left or the copy is
    // ended. A refusal ends it for every thread and is kept for the caller.
    void CopyAll() noexcept {
        try {
            while (const std::optional<off_t> from = Take()) {
                const off_t to = std::min(size_, *from + kPiece);
                const off_t got = mapping_ ? IntoTheMapping(*from, to) : ThroughABuffer(*from, to);
                Done(got - *from, to - *from);
            }
        } catch (const CopyRefused& refused) {
            Refused(refused);
        } catch (...) {  // no memory for a buffer
            Refused(CopyRefused{ENOMEM, CopyFailureReason::Other});
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        ++finished_;
        changed_.notify_one();
    }

    // On the calling thread: waits until another chunk's worth of pieces is over since
    // the bytes were last told, a piece is refused, or every one of `helpers` has ended.
    struct Seen {
        off_t done;
        bool over;     // every helper has finished
        bool refused;  // the copy is refused: it goes no further
    };
    Seen WaitForAChunk(std::size_t helpers) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
            return finished_ == helpers || refused_ || settled_ - settledWhenTold_ >= chunk_;
        });
        return {done_, finished_ == helpers, refused_.has_value()};
    }

    // The bytes done are told: the helpers may take the pieces of the chunks that follow.
    void Told() {
        const std::lock_guard<std::mutex> lock(mutex_);
        settledWhenTold_ = settled_;
        taking_.notify_all();
    }

    void End() noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        taking_.notify_all();
    }

    // Once every helper has been joined.
    const std::optional<CopyRefused>& Refusal() const noexcept { return refused_; }

private:
    // The next piece, once the copy is no more than two chunks ahead of what was told:
    // the progress is told and the stop heard about as often as one range after the
    // other tells and hears them, however late the calling thread runs. None when all
    // are taken or the copy is ended.
    std::optional<off_t> Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        taking_.wait(lock, [&] {
            return ended_ || next_ >= size_ || next_ < settledWhenTold_ + 2 * chunk_;
        });
        if (ended_ || next_ >= size_) return std::nullopt;
        const off_t from = next_;
        next_ += kPiece;
        return from;
    }

    // A piece of `size` bytes is over, `bytes` of them copied (fewer at the source's end).
    void Done(off_t bytes, off_t size) {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_ += bytes;
        settled_ += size;
        changed_.notify_one();
    }

    void Refused(const CopyRefused& refused) {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        taking_.notify_all();
        if (!refused_) refused_ = refused;
        changed_.notify_one();
    }

    // Returns where the piece ended: `to`, or the source's end if it comes first.
    off_t IntoTheMapping(off_t from, off_t to) {
        off_t at = from;
        while (at < to) {
            const ssize_t got = ::pread(in_, mapping_ + at, static_cast<std::size_t>(to - at), at);
            if (got > 0) {
                at += got;
                continue;
            }
            if (got == 0) break;
            if (errno == EINTR) continue;
            // A page of the copy that could not be had: the write says why.
            if (errno == EFAULT) {
                at = ThroughABuffer(at, to);
                break;
            }
            Refuse(errno);
        }
        // The pages stay in the file; only this program's hold on them goes.
        ::madvise(mapping_ + from, static_cast<std::size_t>(at - from), MADV_DONTNEED);
        return at;
    }

    off_t ThroughABuffer(off_t from, off_t to) {
        thread_local const std::unique_ptr<char[]> buffer(new char[kPiece]);
        off_t at = from;
        while (at < to) {
            const ssize_t got = ::pread(in_, buffer.get(), static_cast<std::size_t>(to - at), at);
            if (got == 0) break;
            if (got < 0) {
                if (errno == EINTR) continue;
                Refuse(errno);
            }
            WriteAt(out_, buffer.get(), static_cast<std::size_t>(got), at);
            at += got;
        }
        return at;
    }

    const int in_;
    const int out_;
    const off_t size_;
    char* const mapping_;
    const off_t chunk_;
    std::mutex mutex_;
    std::condition_variable changed_;  // for the calling thread
    std::condition_variable taking_;   // for the helpers
    off_t next_ = 0;                   // the start of the next piece to take
    off_t done_ = 0;                   // the bytes copied
    off_t settled_ = 0;  // the bytes of the pieces that are over, copied or past the end
    off_t settledWhenTold_ = 0;
    bool ended_ = false;
    std::size_t finished_ = 0;
    std::optional<CopyRefused> refused_;
};

// The shared mapping of the copy, unmapped when it goes.
struct Mapping {
    Mapping(int fd, off_t size, bool wanted) : size_(static_cast<std::size_t>(size)) {
        if (!wanted) return;
        void* at = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (at != MAP_FAILED) bytes = static_cast<char*>(at);
    }
    ~Mapping() {
        if (bytes) ::munmap(bytes, size_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    char* bytes = nullptr;

private:
    std::size_t size_;
};

// The helping threads, ended and joined however the copy ends.
class Helpers {
public:
    Helpers(Pieces& pieces, std::size_t count) : pieces_(pieces) {
        try {
            for (std::size_t i = 0; i < count; ++i)
                threads_.emplace_back([&pieces] { pieces.CopyAll(); });
        } catch (...) {  // no more threads, or no memory for them: those started do
        }
    }
    ~Helpers() {
        pieces_.End();
        Join();
    }
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;

    std::size_t Count() const noexcept { return threads_.size(); }

    void Join() {
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
    }

private:
    Pieces& pieces_;
    std::vector<std::thread> threads_;
};

}  // namespace

bool CopyRangesAtOnce(int in, int out, off_t size, std::size_t threads, RangesWay way, off_t chunk,
                      const std::function<void(off_t copied)>& chunkDone) {
    const bool mapped = way == RangesWay::ThroughAMapping;
    const Mapping mapping(out, size, mapped);
    if (mapped && !mapping.bytes) return false;
    Pieces pieces(in, out, size, mapping.bytes, chunk);
    Helpers helpers(pieces, threads);
    if (helpers.Count() == 0) return false;
    // This thread tells the progress and hears a stop after every chunk's worth, as a
    // copy one range after the other does, whichever threads copied it.
    for (off_t told = 0;;) {
        const Pieces::Seen seen = pieces.WaitForAChunk(helpers.Count());
        if (seen.refused) break;
        if (seen.done > told) chunkDone(told = seen.done);
        pieces.Told();
        if (seen.over) break;
    }
    helpers.Join();
    if (pieces.Refusal()) throw *pieces.Refusal();
    return true;
}

}  // namespace namecopy::file_layer::posix
