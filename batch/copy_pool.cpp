// The batch with several copies under way at once.
//
// A batch of one thread and one handle at a time defines what a batch leaves and
// reports; this one keeps all of that and changes only how long it takes. The calling
// thread (the conductor) does everything the one-by-one batch does in the same order
// (asks for a stop, tells the progress, opens, names, logs), but instead of copying it
// hands the open file to a small pool of copiers and goes on to the next. The copiers
// make the content at once, large files as small ones, and take the names one after the
// other in batch order: the copy of file N is linked to its name only when file N-1 has
// been linked, refused or dropped (where closing a file never fails, as on tmpfs and
// ext4, a linked copy has its turn over at once, and its copier closes its files after).
// That order is what makes the earlier of two sources win a name on any filesystem,
// case-insensitive ones included, without knowing how it compares names; and each copy
// decides at its turn whether the one-by-one batch would have made it at all (not after
// an error, a shortage or a stop). The conductor tells the lines of a file only once
// every file before it has had its turn, so that a stop never leaves the log telling of
// a file that was not copied; and a copy takes its name only once the conductor has told
// what came before it and heard a stop asked for then.
//
// Waiters sleep on a futex (a condition variable on Windows). A waiter whose wait is
// nearly over spins instead, where every thread has a core: the copier that takes the
// next file from the conductor, the copiers whose turn is one or two links away (woken
// while those links are made), and the conductor waiting for a copy to settle; a
// wake-up from sleep costs more here than the link it waits for (on a virtual machine,
// waiters that slept at every hand-over made 20,000 small files take twice as long).
// Each waiter has a flag of its own, so that a hand-over wakes only the one that waits.

#include "batch/copy_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/file_layer.h"
#include "batch/hand_over.h"
#include "batch/one_by_one.h"
#include "batch/threads.h"
#include "batch/turns.h"
#include "naming/target_name.h"

namespace namecopy::batch_detail {
namespace {

// From this size on a copy takes more than one chunk: it tells its progress as it goes.
constexpr std::uint64_t kProgressFrom = std::uint64_t{8} << 20;

// Small files come no faster than the conductor opens, names and logs them: about four
// copiers keep up with it here, and more only take turns with each other.
constexpr std::size_t kFedAtMost = 4;

// Files from this size on keep a copier busy longer than the conductor takes to hand
// one over: 2,000 files of 256 KiB took about a third less with eight copiers than with
// four, on tmpfs and on ext4, and no less with more on ext4.
constexpr std::uint64_t kLargerFrom = 64 << 10;
constexpr std::size_t kLargerFedAtMost = 8;

// One file handed to the copiers. The conductor fills it before the copier's flag is
// set; the copier fills its outcome before the file is counted as settled. Only the
// sizes are read by the conductor while the copy is under way, and only the conductor
// touches the lines.
struct Job {
    std::unique_ptr<file_layer::SourceFile> source;
    std::string destination;
    std::vector<std::string> lines;  // logged once the file is sure to have its turn

    std::optional<file_layer::CopyRefused> refused;
    std::exception_ptr error;  // the source could not be closed, or the copy failed otherwise
    bool again = false;        // to be made again alone: it, or one before it, ran short
    bool hasTurn = false;
    bool stopsWithin = false;  // it was asked for a stop between its chunks: it takes several
    std::atomic<std::uint64_t> size{0};  // of a large copy
    std::atomic<std::uint64_t> copied{0};

    void Reset() {
        source.reset();
        destination.clear();
        lines.clear();
        refused.reset();
        error = nullptr;
        again = hasTurn = stopsWithin = false;
        size.store(0, std::memory_order_relaxed);
        copied.store(0, std::memory_order_relaxed);
    }
};

// The copiers: threads that take the files the conductor hands over, one after the
// other, make their copies at once and take their names in turn.
class Copiers {
public:
    Copiers(std::uint32_t slots, bool spins, file_layer::TargetFolders& folders, Turns& turns)
        : slots_(slots),
          spins_(spins),
          folders_(folders),
          turns_(turns),
          jobs_(new Job[slots]),
          ready_(new Flag[slots]) {
        for (std::uint32_t slot = 0; slot < slots_; ++slot) ready_[slot].Set(0);
    }
    Copiers(const Copiers&) = delete;
    Copiers& operator=(const Copiers&) = delete;

    std::size_t Count() const { return threads_.size(); }

    // One more copier; false where no thread can be made.
    bool Start() {
        try {
            threads_.emplace_back([this] { Copier(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    // The job of file `number`: the conductor's until it is handed over, and again once
    // the file has settled.
    Job& operator[](std::uint32_t number) { return jobs_[number % slots_]; }
    const Job& operator[](std::uint32_t number) const { return jobs_[number % slots_]; }

    void HandOver(std::uint32_t number) { ready_[number % slots_].Set(HandedOver(number)); }

    // Until `count` files handed over have settled and their files are closed: a file
    // that settled as it took its name may still hold its descriptors for a moment.
    void WaitUntilClosed(std::uint32_t count) {
        closed_.WaitUntil([count](std::uint32_t now) { return now >= count; });
    }
    bool Closed(std::uint32_t count) const { return closed_.Load() >= count; }

    // Once each of the `handedOver` files has settled: every copier ends.
    void Close(std::uint32_t handedOver) {
        for (std::uint32_t extra = 0; extra < threads_.size(); ++extra)
            ready_[(handedOver + extra) % slots_].Set(kClosed);
        for (std::thread& copier : threads_) copier.join();
    }

private:
    // In a copier's flag: the file is handed over, or the copier is the next to take one.
    static std::uint32_t HandedOver(std::uint32_t number) { return 2 * number + 1; }
    static std::uint32_t Next(std::uint32_t number) { return 2 * number; }

    // A copier sleeps until it is the next to take a file, then spins until the conductor
    // hands that file over: only one copier spins for the conductor at a time, and the
    // conductor rarely has to wake one.
    void Copier() {
        for (;;) {
            const std::uint32_t number = claimed_.fetch_add(1, std::memory_order_relaxed);
            Flag& ready = ready_[number % slots_];
            ready.WaitUntil([number](std::uint32_t now) { return now >= Next(number); });
            const std::uint32_t got = ready.WaitUntil(
                [number](std::uint32_t now) { return now >= HandedOver(number); }, spins_);
            if (got == kClosed) return;
            ready_[(number + 1) % slots_].Raise(Next(number + 1));
            Make(jobs_[number % slots_], number);
        }
    }

    // Once per file: its turn may have come already as it took its name.
    void WaitForTurn(Job& job, std::uint32_t number) {
        if (job.hasTurn) return;
        turns_.WaitForTurn(number);
        job.hasTurn = true;
    }

    // The source is the copier's own here: a copy that has its name where no close can
    // fail settles right then, and its job is the conductor's while the copier closes.
    void Make(Job& job, std::uint32_t number) {
        std::unique_ptr<file_layer::SourceFile> source = std::move(job.source);
        if (!Copy(job, number, *source)) Settle(job, number, source);
        source.reset();
        closed_.Add(1);
    }

    // Once the copy has ended, made, refused or dropped: the file's turn is over.
    void Settle(Job& job, std::uint32_t number, std::unique_ptr<file_layer::SourceFile>& source) {
        WaitForTurn(job, number);
        if (job.error && !turns_.Excluded(number)) turns_.Failed(number);
        job.again = turns_.MadeAgainAlone(number);
        if (turns_.Excluded(number)) {
            job.refused.reset();
            job.error = nullptr;
        } else if (!job.error) {
            try {
                source->Close();
            } catch (...) {
                job.error = std::current_exception();
                turns_.Failed(number);
            }
        }
        source.reset();
        // The job is the conductor's from here on.
        turns_.Settle(number, job.refused.has_value());
    }

    // Makes the copy; true when it settled as it took its name.
    bool Copy(Job& job, std::uint32_t number, file_layer::SourceFile& source) {
        bool settled = false;
        file_layer::CopyControl control;
        control.publishing = [&] {
            WaitForTurn(job, number);
            turns_.TakeName(number, job.stopsWithin);
        };
        if (job.size.load(std::memory_order_relaxed) != 0) {
            control.copied = [&](std::uint64_t copied) {
                job.copied.store(copied, std::memory_order_relaxed);
                turns_.Tell();
            };
        }
        control.stopRequested = [this, &job, number] {
            job.stopsWithin = true;
            return turns_.DropsWithin(number);
        };
        // The name was taken in turn (no stop, error or shortage came before it), and
        // nothing left can fail: the copy is made, its job as Queue left it.
        control.published = [this, number, &settled] {
            turns_.Settle(number, false);
            settled = true;
        };
        try {
            file_layer::CopyWithoutOverwrite(source, job.destination, folders_, control);
        } catch (const file_layer::CopyRefused& refused) {
            if (file_layer::RanOutOfSharedResource(refused))
                turns_.RanShort(number);
            else
                job.refused = refused;
        } catch (const file_layer::CopyStopped&) {
            // Dropped whole; why is decided at its turn.
        } catch (...) {
            job.error = std::current_exception();
        }
        return settled;
    }

    const std::uint32_t slots_;
    const bool spins_;
    file_layer::TargetFolders& folders_;
    Turns& turns_;
    std::unique_ptr<Job[]> jobs_;
    std::unique_ptr<Flag[]> ready_;          // the file number a copier may take from the slot
    std::atomic<std::uint32_t> claimed_{0};  // file numbers taken by the copiers
    Flag closed_{0};                         // files whose copy and source are closed
    std::vector<std::thread> threads_;
};

// The conductor, on the thread that called the batch: it shows, opens, names and hands
// each file over in batch order, then reports each in the same order once its turn is
// over, telling its lines only once the batch is sure to give it its turn.
class Conductor {
public:
    Conductor(const std::vector<std::string>& sources, std::string_view prefix,
              std::string_view targetFolder, GuardedEvents& events, std::size_t copiers,
              file_layer::TargetFolders& folders)
        : sources_(sources),
          prefix_(prefix),
          targetFolder_(targetFolder),
          events_(events),
          slots_(static_cast<std::uint32_t>(2 * copiers)),
          copiersAsked_(copiers),
          cores_(file_layer::CoresForThisProgram()),
          spins_(copiers + 1 <= cores_),
          turns_(slots_, spins_),
          copiers_(slots_, spins_, folders, turns_),
          folders_(folders) {}

    // Whatever leaves the batch, the copies under way are finished (or dropped, after an
    // error or a stop) and every copier has ended before it does. Nothing that was not
    // reported is made from here on.
    ~Conductor() {
        turns_.CutFrom(reported_);
        turns_.NothingMoreTold();
        turns_.WaitForSettled(queued_);
        copiers_.Close(queued_);
    }
    Conductor(const Conductor&) = delete;
    Conductor& operator=(const Conductor&) = delete;

    void Run() {
        if (!StartCopiers())
            return CopyOneByOne(0, sources_, prefix_, targetFolder_, folders_, events_);
        progress_.filesTotal = sources_.size();
        for (std::uint32_t index = 0; index < sources_.size(); ++index) {
            if (!alone_) {
                while (!ended_ && !stopHeard_ && queued_ - reported_ == slots_)
                    Step(reported_ + static_cast<std::uint32_t>(copiersAsked_));
                // Reporting what is finished anyway keeps the failures close to their files.
                while (!ended_ && !alone_ && turns_.Settled() > reported_) ReportNext();
            }
            if (ended_ || stopHeard_) break;
            if (NewStop()) {
                HearStopAsShown();
                break;
            }
            const std::string& source = sources_[index];
            progress_.filesDone = alone_ ? index : reported_;
            progress_.source = source;
            progress_.bytesDone = progress_.bytesTotal = 0;  // the size is known once it is open
            events_.Progress(progress_);
            shownPoint_ = index;
            // A stop asked for as this file is shown is heard once it is open, as the
            // one-by-one batch hears it: after its first chunk, or before the next file.
            const bool stop = NewStop();
            if (stop) HearStop(index, index + 1);

            std::unique_ptr<file_layer::SourceFile> file = Open(source);
            if (!file) return;
            TargetName target = DeriveTargetName(source, prefix_);
            if (alone_) {
                if (!CopyAlone(*file, index, target)) return;
            } else {
                Queue(std::move(file), std::move(target));
            }
            if (stop) break;
        }
        while (!ended_ && reported_ != queued_) Step(queued_);
    }

private:
    // A few copiers start with the batch, as many as the conductor can feed with small
    // files; more start as larger and large files come, up to the number asked for. Where no thread
    // can be made at all, the batch copies one by one; with fewer it goes on with those.
    bool StartCopiers() {
        while (copiers_.Count() < std::min(copiersAsked_, kFedAtMost) && copiers_.Start()) {
        }
        return copiers_.Count() != 0;
    }

    // A stop asked for that has not been heard yet. An event that throws is a stop where
    // it threw, even after a stop heard elsewhere; it is heard once.
    bool NewStop() { return ThrewJustNow() || (!stopHeard_ && events_.StopRequested()); }

    bool ThrewJustNow() {
        if (!events_.Thrown() || throwHeard_) return false;
        throwHeard_ = true;
        return true;
    }

    // A source that cannot be opened ends the batch once every earlier file is done. Too
    // many open files may be the copies' own doing: then it is tried again without them.
    // Null when the batch ended meanwhile: an earlier file's error, or a stop heard
    // before this file.
    std::unique_ptr<file_layer::SourceFile> Open(const std::string& source) {
        // Asked before the open: the copies close their files meanwhile.
        const bool othersOpen = !copiers_.Closed(queued_);
        try {
            return std::make_unique<file_layer::SourceFile>(source);
        } catch (const EInOutError& error) {
            const bool stopBefore = stopHeard_;
            while (!ended_ && reported_ != queued_) Step(queued_);
            if (ended_ || stopHeard_ != stopBefore) return nullptr;
            if (error.code() != EInOutError::kTooManyOpenFiles || !othersOpen) throw;
        }
        copiers_.WaitUntilClosed(queued_);
        return std::make_unique<file_layer::SourceFile>(source);
    }

    void Queue(std::unique_ptr<file_layer::SourceFile> file, TargetName target) {
        Job& job = copiers_[queued_];
        job.Reset();
        job.destination = DestinationOf(targetFolder_, target);
        job.lines = std::move(target.logLines);
        const std::uint64_t size = file->Size();
        if (size >= kProgressFrom) job.size.store(size, std::memory_order_relaxed);
        const std::size_t fed = size >= kProgressFrom ? copiersAsked_
                                : size >= kLargerFrom ? std::min(copiersAsked_, kLargerFedAtMost)
                                                      : 0;
        if (copiers_.Count() < fed) copiers_.Start();
        job.source = std::move(file);
        copiers_.HandOver(queued_);
        ++queued_;
        LogNext();
        // The one-by-one batch holds the folder from the first copy on, made before the
        // next file is shown: so does this one, whenever the copier comes to it.
        if (queued_ == 1 && logged_ == 1) file_layer::HoldFolderOf(job.destination, folders_);
    }

    // A stop asked for since the progress last named a file: that file is finished (or
    // dropped within its copy, as one by one), and so is every file already sure of its
    // turn; none after them is made. A file is sure of its turn once the lines of the one
    // before it are logged, so no file from the cut on has taken its name yet.
    void HearStopAsShown() {
        const std::uint32_t from = std::max(shownPoint_, reported_);
        HearStop(from, from + 1);
    }

    // A stop found just after lines or a failure were told: one they raised is heard
    // right there, as one by one hears it. One asked for from elsewhere came while the
    // progress named a file, perhaps a later one than the lines' own: that file is
    // finished.
    void HearStopAfterTelling(std::uint32_t from, std::uint32_t cut) {
        if (ThrewJustNow()) return HearStop(from, cut);
        if (stopHeard_ || !events_.StopRequested()) return;
        if (events_.StopFromElsewhere())
            HearStopAsShown();
        else
            HearStop(from, cut);
    }

    // From here on every copy at `from` or after drops itself at its next chunk, and
    // nothing from `cut` on is made or logged.
    void HearStop(std::uint32_t from, std::uint32_t cut) {
        stopHeard_ = true;
        turns_.HearStop(from, cut);
        unlogged_ = std::min(unlogged_, cut);
    }

    // The lines of the next file, once every file before it has had its turn: it is then
    // sure to have its own, though a stop may still drop it within its copy, as one by
    // one. A stop asked for while they are logged is heard as the one-by-one batch hears
    // it: within that file's copy, or before the next file; one asked for before them,
    // as from the file last shown.
    void LogNext() {
        if (logged_ != reported_ || logged_ >= queued_) return;
        if (NewStop()) HearStopAsShown();
        if (logged_ >= unlogged_) return;
        const std::uint32_t number = logged_;
        for (const std::string& line : copiers_[number].lines) events_.AppendLine(line);
        ++logged_;
        HearStopAfterTelling(number, number + 1);
        turns_.LinesTold(logged_);
    }

    // Reports what has settled, or else waits until `wanted` files have (or a large copy
    // has gone on: its progress is shown then, and a stop asked for).
    void Step(std::uint32_t wanted) {
        if (turns_.Settled() > reported_) {
            while (!ended_ && !alone_ && turns_.Settled() > reported_) ReportNext();
            return;
        }
        // The conductor sets the pace of many small files: it spins a little for the
        // next one to settle before it sleeps until several have.
        const std::uint32_t seen = turns_.News();
        using Clock = std::chrono::steady_clock;
        const Clock::time_point until = Clock::now() + kSpinFor;
        for (int round = 1; spins_ && turns_.Settled() == reported_ && turns_.News() == seen;
             ++round) {
            Pause();
            if (round % 64 == 0 && Clock::now() > until) break;
        }
        if (turns_.Settled() == reported_ && turns_.News() == seen)
            turns_.WaitForNews(seen, wanted);
        if (ShowProgressWithin() && NewStop()) HearStopAsShown();
    }

    // The earliest large copy under way, kNone if none.
    std::uint32_t EarliestLargeCopy() const {
        for (std::uint32_t number = turns_.Settled(); number < queued_; ++number)
            if (copiers_[number].size.load(std::memory_order_relaxed) != 0) return number;
        return kNone;
    }

    // While large copies are under way: the earliest of them is the file shown, with its
    // own bytes, and the point a stop is heard from. Gives whether anything was shown.
    bool ShowProgressWithin() {
        if (stopHeard_) return false;
        const std::uint32_t earliest = EarliestLargeCopy();
        if (earliest == kNone) return false;
        shownPoint_ = earliest;
        const Job& job = copiers_[earliest];
        progress_.filesDone = reported_;
        progress_.source = sources_[earliest];
        progress_.bytesTotal = job.size.load(std::memory_order_relaxed);
        progress_.bytesDone = job.copied.load(std::memory_order_relaxed);
        events_.Progress(progress_);
        return true;
    }

    // The next file in batch order, once its copier is done with it.
    void ReportNext() {
        const std::uint32_t number = reported_;
        Job& job = copiers_[number];
        if (turns_.Cut(number)) {
            ended_ = true;  // where the stop was heard
            return;
        }
        if (job.again) return MakeTheRestAlone();
        if (job.refused) {
            if (NewStop()) HearStopAsShown();  // it comes after this file in any case
            events_.CopyFailed(
                {sources_[number], job.destination, job.refused->code, job.refused->reason});
            // As the one-by-one batch, which asks before the next file.
            HearStopAfterTelling(number + 1, number + 1);
            turns_.FailureTold(number);
        }
        ++reported_;
        if (job.error) {
            ended_ = true;
            std::rethrow_exception(job.error);  // the destructor drops the rest
        }
        LogNext();
    }

    // A copy ran short of open files or disk space while others were under way: it and
    // every file after it are made again one by one, as a batch of one copy at a time
    // would have made them, each with only its own source open; then the rest of the
    // batch is made one by one.
    void MakeTheRestAlone() {
        alone_ = true;
        // The copies after it are all dropped: let them settle.
        turns_.NothingMoreTold();
        turns_.WaitForSettled(queued_);
        copiers_.WaitUntilClosed(queued_);
        for (; reported_ != queued_; ++reported_) {
            const std::uint32_t number = reported_;
            if (turns_.Cut(number)) {
                ended_ = true;
                return;
            }
            file_layer::SourceFile file(sources_[number]);
            LogNext();
            progress_.filesDone = number;
            progress_.source = sources_[number];
            progress_.bytesDone = 0;
            progress_.bytesTotal = file.Size();
            if (!CopyInTurn(file, sources_[number], copiers_[number].destination, folders_, events_,
                            progress_, StopWithin(number), cores_)) {
                ended_ = true;
                return;
            }
        }
    }

    // A file made alone on the conductor's thread, once the copies made at once have
    // ended: as the one-by-one batch makes it. False when a stop was heard within it.
    bool CopyAlone(file_layer::SourceFile& file, std::uint32_t index, const TargetName& target) {
        for (const std::string& line : target.logLines) events_.AppendLine(line);
        progress_.bytesTotal = file.Size();
        if (CopyInTurn(file, sources_[index], DestinationOf(targetFolder_, target), folders_,
                       events_, progress_, StopWithin(index), cores_))
            return true;
        ended_ = true;
        return false;
    }

    // Between the chunks of a copy made alone: a stop heard from this file or before it,
    // or one asked for now.
    std::function<bool()> StopWithin(std::uint32_t number) {
        return [this, number] {
            if (turns_.StopHeardFrom(number)) return true;
            if (!NewStop()) return false;
            HearStop(number, number + 1);
            return true;
        };
    }

    const std::vector<std::string>& sources_;
    const std::string_view prefix_;
    const std::string targetFolder_;
    GuardedEvents& events_;
    const std::uint32_t slots_;  // files handed over at most; the conductor holds one more
    const std::size_t copiersAsked_;
    // The cores the program may use: all of them are a copy's that is made alone.
    const std::size_t cores_;
    // Whether a waiter whose wait is nearly over spins: only where every thread of the
    // batch has a core, or the spinner would keep the one it waits for from running.
    const bool spins_;

    // The conductor's own.
    BatchProgress progress_;
    std::uint32_t queued_ = 0;        // files handed to the copiers
    std::uint32_t reported_ = 0;      // of those, reported: their turns are over
    std::uint32_t logged_ = 0;        // of those, with their lines in the log
    std::uint32_t unlogged_ = kNone;  // the first file whose lines are not logged after a stop
    std::uint32_t shownPoint_ = 0;    // where a stop asked for now is heard from
    bool stopHeard_ = false;
    bool throwHeard_ = false;
    bool ended_ = false;  // the rest is not reported: a stop or an error
    bool alone_ = false;  // the copies made at once have ended: the rest is made one by one

    Turns turns_;
    Copiers copiers_;
    file_layer::TargetFolders& folders_;  // also for the files made alone
};

}  // namespace

void CopyPipelined(const std::vector<std::string>& sourcePaths, std::string_view prefix,
                   std::string_view targetFolder, GuardedEvents& events, std::size_t copiesAtOnce,
                   file_layer::TargetFolders& folders) {
    // Copiers beyond the cores only take turns with each other and with the conductor.
    const std::size_t cores = file_layer::CoresForThisProgram();
    const std::size_t copiers = std::min(copiesAtOnce, std::max<std::size_t>(1, cores - 1));
    Conductor(sourcePaths, prefix, targetFolder, events, copiers, folders).Run();
}

}  // namespace namecopy::batch_detail
