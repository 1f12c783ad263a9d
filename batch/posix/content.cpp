// The content of a copy: a clone, an in-kernel copy or reads and writes, in chunks that
// report progress and hear a stop, the holes of a sparse source kept.

#include "batch/posix/content.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "batch/posix/fallbacks.h"
#include "batch/posix/fat_through_fuse.h"
#include "batch/posix/filesystem_facts.h"
#include "batch/posix/ranges_at_once.h"
#include "batch/posix/refusal.h"
#include "batch/posix/source_handle.h"
#include "batch/posix/target_folder.h"

namespace namecopy::file_layer::posix {
namespace {

// The copy reports its bytes and hears a stop every this many bytes: a fraction of a
// second on a slow stick, and few enough calls not to slow a fast disk.
constexpr off_t kChunk = 8 << 20;

}  // namespace

void WriteAt(int out, const char* bytes, std::size_t size, off_t position) {
    for (std::size_t written = 0; written < size;) {
        const ssize_t n =
            ::pwrite(out, bytes + written, size - written, position + static_cast<off_t>(written));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (WriteSaysDiskFull(errno)) throw CopyRefused{errno, CopyFailureReason::DiskFull};
            Refuse(errno);
        }
        written += static_cast<std::size_t>(n);
    }
}

namespace {

// A file that says its size is 0 (as those of /proc do) is read to its end, and no
// further than this: kernel files that say so hold a few megabytes at most, and one that
// never ends must not fill the disk.
constexpr off_t kToItsEndAtMost = off_t{1} << 30;

// Where a copy of the source `source` ends: at the size it said at the start. A file that
// another program appends to is then refused as changed, not followed without end.
off_t EndOf(const struct stat& source) {
    return source.st_size > 0 ? source.st_size : kToItsEndAtMost;
}

class ChunkedCopy {
public:
    ChunkedCopy(int in, int out, const struct stat& source, const CopyControl& control)
        : in_(in), out_(out), size_(source.st_size), source_(source), control_(control) {}

    // Copies [from, to) by position, or up to the end of the source if it comes first.
    // Returns where it stopped.
    off_t Range(off_t from, off_t to) {
        off_t position = from;
        while (position < to) {
            const std::size_t want = static_cast<std::size_t>(std::min(kChunk, to - position));
            const off_t got = inKernel_ ? InKernel(position, want) : ReadWrite(position, want);
            if (got == 0) return position;
            position += got;
            ChunkDone(position);
        }
        return position;
    }

    // The whole source, its pieces copied on `threads` threads at once; false when that
    // could not be begun, nothing having been copied.
    bool AtOnce(std::size_t threads, RangesWay way) {
        return CopyRangesAtOnce(in_, out_, size_, threads, way, kChunk,
                                [this](off_t position) { ChunkDone(position); });
    }

private:
    // An in-kernel copy: far faster between files of one filesystem, and it may share
    // extents there. A file that gives it nothing (as /proc's do) or a kernel or sandbox
    // that refuses it is copied by reads and writes instead; by position, so that
    // switching midway loses nothing.
    off_t InKernel(off_t position, std::size_t want) {
        for (;;) {
            off_t inOffset = position, outOffset = position;
            const ssize_t n = ::copy_file_range(in_, &inOffset, out_, &outOffset, want, 0);
            if (n > 0) return n;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && !NoInKernelCopy(errno)) Refuse(errno);
            if (n == 0 && position > 0) return 0;
            inKernel_ = false;
            return ReadWrite(position, want);
        }
    }

    off_t ReadWrite(off_t position, std::size_t want) {
        constexpr std::size_t kBufferSize = 1 << 20;
        thread_local const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
        std::size_t done = 0;
        while (done < want) {
            const ssize_t got = ::pread(in_, buffer.get(), std::min(kBufferSize, want - done),
                                        position + static_cast<off_t>(done));
            if (got == 0) break;
            if (got < 0) {
                if (errno == EINTR) continue;
                Refuse(errno);
            }
            WriteAt(out_, buffer.get(), static_cast<std::size_t>(got),
                    position + static_cast<off_t>(done));
            done += static_cast<std::size_t>(got);
        }
        return static_cast<off_t>(done);
    }

    // A copy that has all its bytes is finished, not stopped.
    void ChunkDone(off_t position) {
        if (size_ == 0) RefuseIfNoLongerEmpty(position);
        if (control_.copied) control_.copied(static_cast<std::uint64_t>(position));
        if (position < size_ && control_.stopRequested && control_.stopRequested())
            throw CopyStopped{};
    }

    // A file read to its end that said its size was 0: an ordinary file written meanwhile
    // now says otherwise (or has a new change time), and one that holds more than any
    // kernel file is taken as one that never ends.
    void RefuseIfNoLongerEmpty(off_t position) const {
        struct stat now {};
        if (::fstat(in_, &now) != 0) Refuse(errno);
        if (now.st_size != 0 || now.st_ctim.tv_sec != source_.st_ctim.tv_sec ||
            now.st_ctim.tv_nsec != source_.st_ctim.tv_nsec || position >= kToItsEndAtMost)
            throw CopyRefused{0, CopyFailureReason::SourceChanged};
    }

    int in_;
    int out_;
    off_t size_;
    const struct stat& source_;
    const CopyControl& control_;
    bool inKernel_ = true;
};

// Reserving the blocks of a larger copy at once spares the filesystem reserving them
// page by page as the copy is written (about a quarter of the time of a large copy on
// ext4), and a copy that cannot fit is refused before anything is written. Only where
// that is cheap: tmpfs would clear every page first, more than half of a copy's time.
void Preallocate(const TargetFolder& folder, int out, off_t offset, off_t length) {
    if (length < kPreallocateFrom || !folder.ReservingIsCheap()) return;
    if (::fallocate(out, FALLOC_FL_KEEP_SIZE, offset, length) == 0) return;
    if (NoRoomForTheFile(errno)) Refuse(errno);
    // Filesystems without preallocation simply get the copy written.
}

// The whole content as the source said it was at the start, the fastest way the
// filesystems allow: a shared-extent clone, else an in-kernel copy or
// reads and writes of the parts that hold data, the holes of a sparse source kept, or
// the pieces of a large file on `threads` threads at once.
// A copy under its name is written from `from` on, its first bytes being written last.
void CopyContent(int in, int out, const struct stat& source, TargetFolder& folder,
                 const CopyControl& control, bool underItsName, off_t from, std::size_t threads) {
    // A clone is one call that shares the extents, holes included: nothing to interrupt.
    if (!folder.CloneRefusedFrom(source.st_dev)) {
        if (::ioctl(out, FICLONE, in) == 0) {
            if (control.copied) control.copied(static_cast<std::uint64_t>(source.st_size));
            return;
        }
        if (NoInKernelCopy(errno)) folder.RefuseClonesFrom(source.st_dev);
    }
    // The size first: a file larger than the filesystem takes or than a size limit
    // allows is refused at once, and the holes come with it. A filesystem that cannot
    // set a size (FAT through FUSE, which also writes nowhere but at the end) gets
    // every byte written in order, holes as zeros.
    // A smaller file has its size set as it is written, at no cost.
    // A copy under its name has its size set as it is written too, holes written as zeros.
    bool holesKept = !underItsName;
    if (holesKept && source.st_size >= kPreallocateFrom && ::ftruncate(out, source.st_size) != 0) {
        if (NoRoomForTheFile(errno)) Refuse(errno);
        holesKept = false;
    }

    ChunkedCopy copy(in, out, source, control);
    const off_t end = EndOf(source);
    // Only a larger file with fewer blocks than its size has holes worth looking for.
    const bool sparse =
        holesKept && source.st_size >= kPreallocateFrom && source.st_blocks * 512 < source.st_size;
    if (!sparse) {
        Preallocate(folder, out, 0, source.st_size);
        if (threads > 1 && holesKept && copy.AtOnce(threads, folder.Ranges())) return;
        copy.Range(from, end);
        return;
    }
    off_t position = 0;
    while (position < end) {
        const off_t data = ::lseek(in, position, SEEK_DATA);
        if (data < 0 && errno == ENXIO) return;  // only a hole is left
        if (data < 0) {
            copy.Range(position, end);
            return;
        }
        if (data >= end) return;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > end) hole = end;
        Preallocate(folder, out, data, hole - data);
        position = copy.Range(data, hole);
        if (position < hole) return;  // the end of the source
    }
}

// From this size on a copy may be made in pieces at once: copies of 16 and 32 MiB took
// about three quarters of the time so on tmpfs, two thirds on ext4.
constexpr off_t kRangesAtOnceFrom = off_t{16} << 20;

// The threads that did best here for 1 GiB (medians of 5 pairs, of cp's time): on tmpfs
// five (0.54, twice, against 0.56-0.58 with four and six, 0.62 with seven and 0.73 with
// eight, and 0.75 with three), on ext4 two (0.43; three and four took as long, with
// more buffers).
std::size_t RangeThreadsAtMost(RangesWay way) { return way == RangesWay::ThroughAMapping ? 5 : 2; }

// How many threads copy the pieces of the source at once: one, unless the source is
// large, the copy's filesystem was measured faster so, cores are free for it (the
// control says how many), and the source needs no watching between chunks (FAT, FUSE,
// shares keep their own ways) and is on a disk that does not seek, where pieces read at
// once would send its arm to and fro. A clone is tried before and needs none of it.
std::size_t RangeThreadsFor(const SourceFile::Handle& source, const struct stat& now,
                            const TargetFolder& folder, const CopyControl& control,
                            bool underItsName) {
    if (control.coresFree < 2 || underItsName || source.watched ||
        folder.Ranges() == RangesWay::OneAfterTheOther || now.st_size < kRangesAtOnceFrom ||
        DiskSeeksSlowly(now.st_dev))
        return 1;
    return std::min(control.coresFree, RangeThreadsAtMost(folder.Ranges()));
}

}  // namespace

// The content, as long as the source said it was (one that says its size is 0, as a file
// of /proc or of some FUSE mounts does, to wherever reading it ends), then the source's
// times. The source is looked at
// before and after: one truncated or written meanwhile (which the shared lock does not
// prevent) gives a copy that is neither its old nor its new content, and is refused. What
// the source says of itself is what counts, its size and its change time (on FAT the size
// alone, its drivers keep no change time), not how much was read.
// A watch on a source whose filesystem may show no change by its times (the source's
// `watched`): the read lease taken at its open, where the kernel granted one (the source
// is ours or we may take leases), is broken by any open of it for writing on this
// machine since, which is taken as a change. Without one, the size and the modification
// time (on a share the change time too) are asked of the driver, or of the server, after
// every chunk. What remains possible then: a write in place that keeps the size and that
// the driver does not date (fusefat and exfat-fuse here), or that falls within the time
// the disk keeps (2 seconds on FAT), and on a local disk any write from another machine.
class SourceWatch {
public:
    explicit SourceWatch(const SourceFile::Handle& source) : source_(source) {
        if (source_.watched && !source_.leased) before_ = Asked();
    }
    SourceWatch(const SourceWatch&) = delete;
    SourceWatch& operator=(const SourceWatch&) = delete;

    bool watching() const noexcept { return source_.watched; }

    bool Changed() const {
        // A lease being broken reads as the lease it is broken to.
        if (source_.leased) return ::fcntl(source_.fd, F_GETLEASE) != F_RDLCK;
        const struct statx now = Asked();
        const auto same = [](const statx_timestamp& one, const statx_timestamp& other) {
            return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
        };
        return now.stx_size != before_.stx_size || !same(now.stx_mtime, before_.stx_mtime) ||
               (source_.onAShare && !same(now.stx_ctime, before_.stx_ctime));
    }

private:
    // Asked of the driver itself, FUSE otherwise answers from what it kept a while, and
    // of the server, not of an SMB client's cache.
    struct statx Asked() const {
        struct statx now {};
        if (::statx(source_.fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC,
                    STATX_SIZE | STATX_MTIME | STATX_CTIME, &now) != 0)
            Refuse(errno);
        return now;
    }

    const SourceFile::Handle& source_;
    struct statx before_ {};
};

void FinishContent(const SourceFile::Handle& source, int out, TargetFolder& folder,
                   const CopyControl& control, bool underItsName) {
    struct stat before {};
    if (::fstat(source.fd, &before) != 0) Refuse(errno);
    const auto changed = [&] {
        struct stat after {};
        if (::fstat(source.fd, &after) != 0) Refuse(errno);
        return after.st_size != before.st_size || after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
               after.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
    };
    const SourceWatch watch(source);
    const auto watched = [&] {
        if (watch.Changed()) throw CopyRefused{0, CopyFailureReason::SourceChanged};
    };
    CopyControl checked;
    if (watch.watching()) {
        checked = control;
        checked.copied = [&](std::uint64_t copied) {
            watched();
            if (control.copied) control.copied(copied);
        };
    }
    // A copy under its name bears the mark from its first write until its last, which
    // puts its own first bytes, read before the rest, in the mark's place. One of a page
    // or less is written whole by one write, which a kill cannot cut, and needs no mark;
    // nor may it have one: fusefat loses a second write into a sector that a file shorter
    // than the sector holds.
    constexpr off_t kWrittenByOneWrite = 4096;
    char head[kUnfinishedMark.size()];
    const bool marked = underItsName && before.st_size > kWrittenByOneWrite &&
                        ::pread(source.fd, head, sizeof head, 0) == sizeof head;
    try {
        if (marked) WriteAt(out, kUnfinishedMark.data(), sizeof head, 0);
        CopyContent(source.fd, out, before, folder, watch.watching() ? checked : control,
                    underItsName, marked ? sizeof head : 0,
                    RangeThreadsFor(source, before, folder, control, underItsName));
        if (marked) WriteAt(out, head, sizeof head, 0);
        if (watch.watching()) watched();
    } catch (const CopyRefused&) {
        // A read past the end of a source truncated meanwhile may fail (fusefat says
        // EPERM): the change is the reason.
        if (changed()) throw CopyRefused{0, CopyFailureReason::SourceChanged};
        throw;
    }
    if (changed()) throw CopyRefused{0, CopyFailureReason::SourceChanged};
    // The access time too: with it left out, FAT and exFAT through FUSE store the
    // current time as the modification time.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (::futimens(out, times) != 0) Refuse(errno);
}

}  // namespace namecopy::file_layer::posix
