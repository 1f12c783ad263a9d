// The batch with several copies under way at once.
//
// A batch of one thread and one handle at a time defines what a batch leaves and
// reports; this one keeps all of that and changes only how long it takes. The calling
// thread (the conductor) does everything the one-by-one batch does in the same order
// (asks for a stop, tells the progress, opens, names, logs), but instead of copying it
// hands the open file to a small pool of copiers and goes on to the next. The copiers
// make the content at once, and take the names one after the other in batch order:
// the copy of file N is linked to its name only when file N-1 has been linked, refused
// or dropped. That order is what makes the earlier of two sources win a name on any
// filesystem, case-insensitive ones included, without knowing how it compares names.
//
// Each waiter has a flag of its own (a copier its turn, a copier its next file, the
// conductor the count of finished files), so that a hand-over wakes exactly the one
// thread that waits for it. A waiter spins, then yields, for up to 200 microseconds
// before it sleeps: a turn usually comes within microseconds, and a wake-up from sleep
// can cost more than the link itself (on a virtual machine here, waiters that went to
// sleep after 20 microseconds made 20,000 small files take four times as long).

#include "batch/copy_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "batch/file_layer.h"
#include "naming/target_name.h"

namespace namecopy::batch_detail {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
constexpr std::uint32_t kClosed = UINT32_MAX - 1;  // in a copier's flag: no more files

// From this size on a file is copied alone by the conductor: its copy is bound by the
// disk, not by what each file costs, and it tells its progress and hears a stop within.
constexpr std::uint64_t kAloneFrom = std::uint64_t{8} << 20;

void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// How long a waiter spins before it sleeps: longer than a hand-over usually takes, and
// far shorter than the time slice it may waste.
constexpr std::chrono::microseconds kSpinFor{200};

// A number that one thread sets and another waits on until it says what it waits for.
// (The standard's atomic wait lost wake-ups where it has no futex, under Wine here.)
class Flag {
public:
    explicit Flag(std::uint32_t value = kNone) noexcept : value_(value) {}

    std::uint32_t Load() const noexcept { return value_.load(std::memory_order_acquire); }

    void Set(std::uint32_t value) {
        value_.store(value, std::memory_order_seq_cst);
        // A sleeper counts itself before it looks at the value, so that one of the two
        // sees the other.
        if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
        { const std::lock_guard lock(mutex_); }
        wake_.notify_all();
    }

    // Gives the value once `done` is true of it.
    template <class Done>
    std::uint32_t WaitUntil(Done done) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point until = Clock::now() + kSpinFor;
        for (int spin = 1;; ++spin) {
            const std::uint32_t now = Load();
            if (done(now)) return now;
            if (spin < 256) {
                Pause();
            } else {
                // Another thread may want this core, perhaps the one waited for.
                std::this_thread::yield();
                if (Clock::now() > until) break;
            }
        }
        std::unique_lock lock(mutex_);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        std::uint32_t now = 0;
        wake_.wait(lock, [&] {
            now = value_.load(std::memory_order_seq_cst);
            return done(now);
        });
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
        return now;
    }

private:
    std::atomic<std::uint32_t> value_;
    std::atomic<int> sleepers_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
};

void LowerTo(std::atomic<std::uint32_t>& flag, std::uint32_t value) noexcept {
    std::uint32_t now = flag.load(std::memory_order_relaxed);
    while (value < now && !flag.compare_exchange_weak(now, value, std::memory_order_acq_rel)) {
    }
}

// One file handed to the copiers. The conductor fills it before the copier's flag is
// set; the copier fills its outcome before the file is counted as finished.
struct Job {
    std::size_t file = 0;  // its place in the batch
    std::string destination;
    std::unique_ptr<file_layer::SourceFile> source;

    std::optional<file_layer::CopyRefused> refused;
    bool again = false;    // to be made again alone: it, or one before it, ran short
    bool dropped = false;  // not made: an earlier file ended the batch
    bool hasTurn = false;
    std::exception_ptr error;  // the source could not be closed, or the copy failed otherwise
};

class Pipeline {
public:
    Pipeline(const std::vector<std::string>& sources, std::string_view prefix,
             std::string_view targetFolder, const BatchEvents& events, std::size_t copiers)
        : sources_(sources),
          prefix_(prefix),
          targetFolder_(targetFolder),
          events_(events),
          copiers_(copiers),
          slots_(2 * copiers),
          jobs_(slots_),
          ready_(new Flag[slots_]),
          turn_(new Flag[slots_]) {
        turn_[0].Set(0);  // the first file may take its name at once
    }

    // Whatever leaves the batch, the copies under way are finished (or dropped, after an
    // error) and every copier has ended before it does.
    ~Pipeline() {
        settled_.WaitUntil([this](std::uint32_t settled) { return settled == queued_; });
        for (std::size_t extra = 0; extra < copiers_; ++extra)
            ready_[(queued_ + extra) % slots_].Set(kClosed);
        for (std::thread& copier : threads_) copier.join();
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    void Run() {
        progress_.filesTotal = sources_.size();
        for (std::size_t index = 0; index < sources_.size(); ++index) {
            if (events_.stopRequested && events_.stopRequested()) break;
            const std::string& source = sources_[index];
            progress_.filesDone = index;
            progress_.source = source;
            progress_.bytesDone = progress_.bytesTotal = 0;
            if (events_.progress) events_.progress(progress_);

            std::unique_ptr<file_layer::SourceFile> file = Open(source);
            progress_.bytesTotal = file->Size();

            const TargetName target = DeriveTargetName(source, prefix_);
            if (events_.appendLine)
                for (const std::string& line : target.logLines) events_.appendLine(line);
            // The folder text is joined to the name as typed, no separator added or removed.
            std::string destination = targetFolder_ + target.name;

            if (!alone_ && file->Size() < kAloneFrom) {
                WaitForASlot();
                if (!alone_ && StartCopiers()) {
                    Queue(index, std::move(file), std::move(destination));
                    continue;
                }
            }
            Drain();
            if (!CopyInTurn(*file, source, destination, folders_, events_, progress_)) return;
        }
        Drain();
    }

private:
    // A source that cannot be opened ends the batch once every earlier file is done. Too
    // many open files may be the copies' own doing: then it is tried again without them.
    std::unique_ptr<file_layer::SourceFile> Open(const std::string& source) {
        try {
            return std::make_unique<file_layer::SourceFile>(source);
        } catch (const EInOutError& error) {
            const bool othersOpen = emitted_ != queued_;
            Drain();
            if (error.code() != 4 || !othersOpen) throw;
        }
        return std::make_unique<file_layer::SourceFile>(source);
    }

    void WaitForASlot() {
        while (queued_ - emitted_ == slots_ && !alone_) ReportNext();
        // Reporting what is finished anyway keeps the failures close to their files.
        while (emitted_ != queued_ && !alone_ && settled_.Load() > emitted_) ReportNext();
    }

    // The copiers start with the first file handed over. Where no thread can be made
    // at all, the batch copies one by one; with fewer than asked it goes on with those.
    bool StartCopiers() {
        if (!threads_.empty()) return true;
        try {
            for (std::size_t n = 0; n < copiers_; ++n) threads_.emplace_back([this] { Copier(); });
        } catch (const std::system_error&) {
            alone_ = threads_.empty();
        }
        return !alone_;
    }

    void Queue(std::size_t index, std::unique_ptr<file_layer::SourceFile> file,
               std::string destination) {
        Job& job = jobs_[queued_ % slots_];
        job = Job{};
        job.file = index;
        job.destination = std::move(destination);
        job.source = std::move(file);
        ready_[queued_ % slots_].Set(queued_);
        ++queued_;
    }

    void Drain() {
        while (emitted_ != queued_) ReportNext();
    }

    // The next file in batch order, once its copier is done with it.
    void ReportNext() {
        settled_.WaitUntil([this](std::uint32_t settled) { return settled > emitted_; });
        Job& job = jobs_[emitted_ % slots_];
        if (job.error) std::rethrow_exception(job.error);  // the destructor drops the rest
        if (job.again) return MakeTheRestAlone();
        if (job.refused && events_.copyFailed)
            events_.copyFailed(
                {sources_[job.file], job.destination, job.refused->code, job.refused->reason});
        job.source.reset();
        ++emitted_;
    }

    // A copy ran short of open files or disk space while others were under way: it and
    // every file after it are made again one by one, as a batch of one copy at a time
    // would have made them, each with only its own source open (their lines are logged).
    void MakeTheRestAlone() {
        alone_ = true;
        settled_.WaitUntil([this](std::uint32_t settled) { return settled == queued_; });
        for (std::uint32_t later = emitted_; later != queued_; ++later)
            jobs_[later % slots_].source.reset();
        for (; emitted_ != queued_; ++emitted_) {
            Job& job = jobs_[emitted_ % slots_];
            const std::string& source = sources_[job.file];
            job.source = std::make_unique<file_layer::SourceFile>(source);
            try {
                file_layer::CopyWithoutOverwrite(*job.source, job.destination, folders_);
            } catch (const file_layer::CopyRefused& refused) {
                if (events_.copyFailed)
                    events_.copyFailed({source, job.destination, refused.code, refused.reason});
            }
            job.source->Close();
            job.source.reset();
        }
    }

    void Copier() {
        for (;;) {
            const std::uint32_t number = claimed_.fetch_add(1, std::memory_order_relaxed);
            const std::uint32_t got = ready_[number % slots_].WaitUntil(
                [number](std::uint32_t now) { return now == number || now == kClosed; });
            if (got != number) return;
            Make(jobs_[number % slots_], number);
        }
    }

    void WaitForTurn(Job& job, std::uint32_t number) {
        if (job.hasTurn) return;
        turn_[number % slots_].WaitUntil([number](std::uint32_t now) { return now == number; });
        job.hasTurn = true;
    }

    void Make(Job& job, std::uint32_t number) {
        file_layer::CopyControl control;
        control.publishing = [&] {
            WaitForTurn(job, number);
            if (number >= again_.load(std::memory_order_acquire) ||
                number >= end_.load(std::memory_order_acquire))
                throw file_layer::CopyStopped{};
        };
        try {
            file_layer::CopyWithoutOverwrite(*job.source, job.destination, folders_, control);
        } catch (const file_layer::CopyRefused& refused) {
            if (file_layer::RanOutOfSharedResource(refused))
                LowerTo(again_, number);
            else
                job.refused = refused;
        } catch (const file_layer::CopyStopped&) {
            // Dropped whole at its turn; why is decided below.
        } catch (...) {
            job.error = std::current_exception();
        }
        WaitForTurn(job, number);
        if (number >= end_.load(std::memory_order_acquire)) {
            job.dropped = true;
        } else if (number >= again_.load(std::memory_order_acquire)) {
            job.again = true;
        } else if (!job.error) {
            try {
                job.source->Close();
            } catch (...) {
                job.error = std::current_exception();
            }
        }
        if (job.again || job.dropped) {
            job.refused.reset();
            job.error = nullptr;
        }
        if (job.error) LowerTo(end_, number + 1);
        // The job is the conductor's from here on. The count goes up before the next file
        // has its turn, so that it only ever goes up.
        settled_.Set(number + 1);
        turn_[(number + 1) % slots_].Set(number + 1);
    }

    const std::vector<std::string>& sources_;
    const std::string_view prefix_;
    const std::string targetFolder_;
    const BatchEvents& events_;
    const std::size_t copiers_;
    const std::size_t slots_;  // files handed over at most; the conductor holds one more

    // The conductor's own.
    BatchProgress progress_;
    std::uint32_t queued_ = 0;   // files handed to the copiers
    std::uint32_t emitted_ = 0;  // of those, reported and closed
    bool alone_ = false;         // the rest of the batch is copied one by one
    std::vector<std::thread> threads_;

    // Shared, each slot by the file number modulo the slots.
    file_layer::TargetFolders folders_;
    std::vector<Job> jobs_;
    std::unique_ptr<Flag[]> ready_;            // the file number a copier may take from the slot
    std::unique_ptr<Flag[]> turn_;             // the file number that may take its name next
    Flag settled_{0};                          // files whose copiers are done, in order
    std::atomic<std::uint32_t> claimed_{0};    // file numbers taken by the copiers
    std::atomic<std::uint32_t> again_{kNone};  // the first file to be made again alone
    std::atomic<std::uint32_t> end_{kNone};    // the first file not to be made at all
};

}  // namespace

void CopyPipelined(const std::vector<std::string>& sourcePaths, std::string_view prefix,
                   std::string_view targetFolder, const BatchEvents& events,
                   std::size_t copiesAtOnce) {
    Pipeline(sourcePaths, prefix, targetFolder, events, copiesAtOnce).Run();
}

}  // namespace namecopy::batch_detail
