// The file layer on Linux and other POSIX systems.

#include "batch/file_layer_posix.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "batch/in_out_error.h"
#include "batch/temporary_name.h"
#include "naming/utf8_char.h"

namespace namecopy::file_layer {

struct SourceFile::Handle {
    int fd = -1;
    struct stat status {};
};

namespace posix {

EInOutError InOutErrorFor(int error, bool folderExists) {
    const auto mapped = [error](int code) {
        return EInOutError(code, EInOutError::MessageFor(code), error);
    };
    switch (error) {
        case ENOENT: return mapped(folderExists ? 2 : 3);
        case ENOTDIR:
        case ENAMETOOLONG: return mapped(3);
        case EMFILE:
        case ENFILE: return mapped(4);
        case EACCES:
        case EPERM: return mapped(5);
        // An errno that happens to equal one of the box's codes keeps the plain text.
        default: return EInOutError(error, EInOutError::OtherMessage(error), error);
    }
}

bool NameSomeFilesystemsRefuse(std::string_view name) noexcept {
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const std::size_t length = CharLengthAt(name, i);
        if (byte >= 0x80 && length == 1) return true;  // not UTF-8
        if (byte < 0x20 || byte == 0x7F) return true;
        if (std::string_view(":?*\"<>|\\").find(static_cast<char>(byte)) != std::string_view::npos)
            return true;
        i += length;
    }
    return false;
}

CopyFailureReason ReasonFor(int error, std::string_view name) {
    const bool nameGiven = !name.empty();
    switch (error) {
        case EEXIST: return CopyFailureReason::TargetExists;
        case ENOENT:
            if (nameGiven && NameSomeFilesystemsRefuse(name))
                return CopyFailureReason::NameNotAllowed;
            return CopyFailureReason::FolderNotFound;
        case ENOTDIR: return CopyFailureReason::FolderNotFound;
        case EPERM:
            if (nameGiven && NameSomeFilesystemsRefuse(name))
                return CopyFailureReason::NameNotAllowed;
            return CopyFailureReason::AccessDenied;
        case EACCES:
        case EROFS: return CopyFailureReason::AccessDenied;
        case ENOSPC:
        case EDQUOT: return CopyFailureReason::DiskFull;
        case EFBIG: return CopyFailureReason::FileTooLarge;
        case ENAMETOOLONG: return CopyFailureReason::NameTooLong;
        case EILSEQ: return CopyFailureReason::NameNotAllowed;
        // Where the folder is known to exist and to take names, EINVAL is the name.
        case EINVAL:
            return nameGiven ? CopyFailureReason::NameNotAllowed : CopyFailureReason::Other;
        case EIO: return CopyFailureReason::ReadWriteError;
        case EMFILE:
        case ENFILE: return CopyFailureReason::TooManyOpenFiles;
        default: return CopyFailureReason::Other;
    }
}

}  // namespace posix

namespace {

struct PathParts {
    std::string folder;  // everything up to the last "/"; without one, the current folder
    std::string name;
};

PathParts Split(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

[[noreturn]] void ThrowInOutError(int error, const std::string& path) {
    bool folderExists = false;
    if (error == ENOENT) {
        // A missing file in an existing folder, or a folder on the path that is missing.
        struct stat folder {};
        folderExists = ::stat(Split(path).folder.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
    }
    throw posix::InOutErrorFor(error, folderExists);
}

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&&) = delete;  // one descriptor, one owner, one place
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Closes now, so that a failure to close (a deferred write error) can be seen.
    int Close() noexcept {
        if (fd_ < 0) return 0;
        return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
    }
    int Release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

[[noreturn]] void Refuse(int error, std::string_view name = {}) {
    throw CopyRefused{error, posix::ReasonFor(error, name)};
}

bool Unsupported(int error) {
    return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == EXDEV ||
           error == ENOTTY || error == EISDIR || error == EBADF;
}

// What a clone or an in-kernel copy answers where it may not be used: sandboxes refuse
// the call itself (EPERM, EACCES), and some filesystems refuse it for files in use.
bool NotHere(int error) {
    return Unsupported(error) || error == EPERM || error == EACCES || error == ETXTBSY;
}

// A file-size limit (ulimit -f) sends SIGXFSZ to a write past it, which would end the
// program; ignored, the write fails with EFBIG and the copy is refused. A handler the
// program set for itself is left alone.
void IgnoreFileSizeSignal() {
    static const bool done = [] {
        struct sigaction current {};
        if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            ::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)done;
}

// The copy reports its bytes and hears a stop every this many bytes: a fraction of a
// second on a slow stick, and few enough calls not to slow a fast disk.
constexpr off_t kChunk = 8 << 20;

// From this size on a copy is "larger": it checks its name first and reserves its blocks.
constexpr off_t kPreallocateFrom = 64 << 10;

class ChunkedCopy {
public:
    ChunkedCopy(int in, int out, off_t size, const CopyControl& control)
        : in_(in), out_(out), size_(size), control_(control) {}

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
            if (n < 0 && !NotHere(errno)) Refuse(errno);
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
            for (ssize_t written = 0; written < got;) {
                const ssize_t n = ::pwrite(out_, buffer.get() + written, got - written,
                                           position + static_cast<off_t>(done) + written);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    Refuse(errno);
                }
                written += n;
            }
            done += static_cast<std::size_t>(got);
        }
        return static_cast<off_t>(done);
    }

    // A copy that has all its bytes is finished, not stopped.
    void ChunkDone(off_t position) {
        if (control_.copied) control_.copied(static_cast<std::uint64_t>(position));
        if (position < size_ && control_.stopRequested && control_.stopRequested())
            throw CopyStopped{};
    }

    int in_;
    int out_;
    off_t size_;
    const CopyControl& control_;
    bool inKernel_ = true;
};

// Reserving the blocks of a larger copy at once spares the filesystem reserving them
// page by page as the copy is written (about a quarter of the time of a large copy on
// ext4), and a copy that cannot fit is refused before anything is written.
void Preallocate(int out, off_t offset, off_t length) {
    if (length < kPreallocateFrom) return;
    if (::fallocate(out, FALLOC_FL_KEEP_SIZE, offset, length) == 0) return;
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) Refuse(errno);
    // Filesystems without preallocation simply get the copy written.
}

// The whole content, to the end even if the source grew since it was opened, the
// fastest way the filesystems allow: a shared-extent clone, else an in-kernel copy or
// reads and writes of the parts that hold data, the holes of a sparse source kept.
// Returns the size copied.
off_t CopyContent(int in, int out, const struct stat& source, const CopyControl& control) {
    // A clone is one call that shares the extents, holes included: nothing to interrupt.
    if (::ioctl(out, FICLONE, in) == 0) {
        if (control.copied) control.copied(static_cast<std::uint64_t>(source.st_size));
        return source.st_size;
    }
    // The size first: a file larger than the filesystem takes or than a size limit
    // allows is refused at once, and the holes come with it. A filesystem that cannot
    // set a size (FAT through FUSE, which also writes nowhere but at the end) gets
    // every byte written in order, holes as zeros.
    // A smaller file has its size set as it is written, at no cost.
    bool holesKept = true;
    if (source.st_size >= kPreallocateFrom && ::ftruncate(out, source.st_size) != 0) {
        if (errno == EFBIG || errno == ENOSPC || errno == EDQUOT) Refuse(errno);
        holesKept = false;
    }

    ChunkedCopy copy(in, out, source.st_size, control);
    constexpr off_t kToTheEnd = std::numeric_limits<off_t>::max();
    // Only a larger file with fewer blocks than its size has holes worth looking for.
    const bool sparse =
        holesKept && source.st_size >= kPreallocateFrom && source.st_blocks * 512 < source.st_size;
    if (!sparse) {
        Preallocate(out, 0, source.st_size);
        return std::max(copy.Range(0, kToTheEnd), source.st_size);
    }
    off_t position = 0;
    for (;;) {
        const off_t data = ::lseek(in, position, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // only a hole is left
        if (data < 0) return std::max(copy.Range(position, kToTheEnd), source.st_size);
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) hole = kToTheEnd;
        Preallocate(out, data, hole - data);
        position = copy.Range(data, hole);
        if (position < hole) break;  // the end of the source
    }
    return std::max(position, source.st_size);
}

// The content, then the source's modification time (the access time is left as is).
// The source is looked at again before and after: one truncated or written meanwhile
// (which the shared lock does not prevent) gives a copy that is neither its old nor its
// new content, and is refused.
void FinishContent(const SourceFile::Handle& source, int out, const CopyControl& control) {
    struct stat before {};
    if (::fstat(source.fd, &before) != 0) Refuse(errno);
    const off_t copied = CopyContent(source.fd, out, before, control);
    struct stat after {};
    if (::fstat(source.fd, &after) != 0) Refuse(errno);
    if (after.st_size != copied || after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
        throw CopyRefused{0, CopyFailureReason::SourceChanged};
    const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    if (::futimens(out, times) != 0) Refuse(errno);
}

// The permission bits a plain cp gives: the source's, less the umask (applied by the
// kernel at creation), without set-id or sticky bits.
mode_t ModeFor(const SourceFile::Handle& source) { return source.status.st_mode & 0777; }

// Links the finished unnamed file to its name; an existing name, a symlink included, is
// refused. The direct form needs a recent kernel or a capability (the same in every
// thread); the one through /proc works wherever /proc is mounted. Returns false when
// neither is possible here.
bool LinkUnnamed(int fd, const char* destination, std::string_view name, bool tryDirect) {
    static std::atomic<bool> directFormRefused{false};
    const bool triedDirect = tryDirect && !directFormRefused.load(std::memory_order_relaxed);
    if (triedDirect) {
        if (::linkat(fd, "", AT_FDCWD, destination, AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT) Refuse(errno, name);  // ENOENT also stands for "not allowed"
    }
    char procPath[40];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, procPath, AT_FDCWD, destination, AT_SYMLINK_FOLLOW) == 0) {
        if (triedDirect) directFormRefused.store(true, std::memory_order_relaxed);
        return true;
    }
    const int error = errno;
    if (error == ENOENT && ::access(procPath, F_OK) != 0) return false;
    Refuse(error, name);
}

// Returns false when the folder's filesystem has no unnamed temporary files, or when
// there is no way to link one. An unnamed file that is not linked vanishes at its close.
bool PublishUnnamed(const SourceFile::Handle& source, const std::string& folder,
                    const std::string& destination, std::string_view name, bool tryDirectLink,
                    const CopyControl& control) {
    UniqueFd out(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, ModeFor(source)));
    if (!out) {
        if (Unsupported(errno)) return false;
        Refuse(errno);
    }
    FinishContent(source, out.get(), control);
    if (control.publishing) control.publishing();
    if (!LinkUnnamed(out.get(), destination.c_str(), name, tryDirectLink)) return false;
    if (const int error = out.Close()) {
        ::unlink(destination.c_str());
        Refuse(error);
    }
    return true;
}

// Removes a file of ours that must not stay: after its close, since some filesystems
// (ntfs-3g on a full disk) refuse to remove a file that is still open. A removal that
// fails is what the caller hears, as something was left behind.
void RemoveAfterClose(UniqueFd& file, int folder, const std::string& name) {
    file.Close();
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) Refuse(errno);
}

// Runs `body`; whatever ends it early, `name` in `folder` (ours, open as `file`) is
// closed and removed before the refusal or the stop goes on.
template <typename Body>
void RemovedOnFailure(UniqueFd& file, int folder, const std::string& name, Body body) {
    try {
        body();
    } catch (const CopyRefused&) {
        RemoveAfterClose(file, folder, name);
        throw;
    } catch (const CopyStopped&) {
        RemoveAfterClose(file, folder, name);
        throw;
    }
}

UniqueFd CreateHiddenTemporary(int folder, mode_t mode, std::string& name) {
    for (int attempt = 0;; ++attempt) {
        name = HiddenTemporaryName();
        const int fd = ::openat(folder, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EEXIST || attempt == 16) Refuse(errno);
    }
}

// Whether the folder's filesystem can rename without replacing, or else link, tried on
// the empty temporary before anything is copied into it; a failure here is the
// filesystem's, not the name's. Returns the way that works, renaming the temporary
// under another hidden name on the way; ExclusiveCreate when neither does.
posix::Publication ProbeNamedWay(int folder, std::string& temporary, posix::Publication way) {
    const std::string other = HiddenTemporaryName();
    if (way == posix::Publication::RenameNoReplace) {
        if (::renameat2(folder, temporary.c_str(), folder, other.c_str(), RENAME_NOREPLACE) == 0) {
            temporary = other;
            return way;
        }
        if (!Unsupported(errno)) Refuse(errno);
        way = posix::Publication::LinkThenUnlink;  // FUSE without rename flags says EINVAL
    }
    if (::linkat(folder, temporary.c_str(), folder, other.c_str(), 0) == 0) {
        ::unlinkat(folder, other.c_str(), 0);
        return way;
    }
    if (NotHere(errno) || errno == EMLINK)
        return posix::Publication::ExclusiveCreate;  // FAT: EPERM
    Refuse(errno);
}

// A hidden temporary beside the target, published by a rename that does not replace or
// by a link. Returns the way it took, or ExclusiveCreate when the filesystem has
// neither (having copied nothing, when `probe` asks to find out first).
posix::Publication PublishNamed(const SourceFile::Handle& source, int folder,
                                const std::string& name, posix::Publication way, bool probe,
                                const CopyControl& control) {
    using posix::Publication;
    std::string temporary;
    UniqueFd out = CreateHiddenTemporary(folder, ModeFor(source), temporary);
    RemovedOnFailure(out, folder, temporary, [&] {
        if (probe) way = ProbeNamedWay(folder, temporary, way);
        if (way == Publication::ExclusiveCreate) return;
        FinishContent(source, out.get(), control);
        if (const int error = out.Close()) Refuse(error);
        if (control.publishing) control.publishing();
        for (bool probed = probe;; probed = true) {
            const bool renamed = way == Publication::RenameNoReplace;
            const int result =
                renamed
                    ? ::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE)
                    : ::linkat(folder, temporary.c_str(), folder, name.c_str(), 0);
            if (result == 0) {
                if (renamed) temporary.clear();
                return;
            }
            const int error = errno;
            if (probed || !(Unsupported(error) || error == EPERM)) Refuse(error, name);
            // What worked on this device before may not work on the disk there now.
            const Publication now = ProbeNamedWay(folder, temporary, way);
            if (now == way) Refuse(error, name);  // it still works: the name is refused
            way = now;
            if (way == Publication::ExclusiveCreate) return;
        }
    });
    if (way == Publication::ExclusiveCreate) {
        RemoveAfterClose(out, folder, temporary);
    } else if (!temporary.empty()) {
        ::unlinkat(folder, temporary.c_str(), 0);  // the link stands; the name is a spare
    }
    return way;
}

// The copy made under its own name, created only if nothing stands there. On a failure
// or a stop the file is removed, unless something else has taken its place meanwhile.
void PublishExclusive(const SourceFile::Handle& source, int folder, const std::string& name,
                      const CopyControl& control) {
    if (control.publishing) control.publishing();  // the name is taken before the content
    UniqueFd out(::openat(folder, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ModeFor(source)));
    if (!out) Refuse(errno, name);
    struct stat ours {};
    ::fstat(out.get(), &ours);
    const auto removeIfOurs = [&] {
        out.Close();
        struct stat there {};
        if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (there.st_dev != ours.st_dev || there.st_ino != ours.st_ino) return;
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) Refuse(errno);
    };
    try {
        FinishContent(source, out.get(), control);
        if (const int error = out.Close()) Refuse(error);
    } catch (const CopyRefused&) {
        removeIfOurs();
        throw;
    } catch (const CopyStopped&) {
        removeIfOurs();
        throw;
    }
}

// The largest file a filesystem can hold, where it is known to be smaller than a source
// may be: FAT's 4 GiB less a byte, 2 GiB through fusefat. The kernel's driver says
// EFBIG at once, but the FUSE one only after writing it all, and then EPERM, so the
// type is looked up in the mount table.
std::uint64_t LargestFileOn(dev_t device) {
    constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();
    std::FILE* const table = std::fopen("/proc/self/mountinfo", "re");
    if (!table) return kAny;
    std::uint64_t largest = kAny;
    char line[4096];
    while (std::fgets(line, sizeof line, table)) {
        // "36 35 98:0 /root /mnt opts … - fstype source …"
        unsigned major = 0, minor = 0;
        if (std::sscanf(line, "%*u %*u %u:%u", &major, &minor) != 2) continue;
        if (makedev(major, minor) != device) continue;
        const char* const separator = std::strstr(line, " - ");
        if (!separator) continue;
        char type[64] = {};
        if (std::sscanf(separator + 3, "%63s", type) != 1) continue;
        if (std::strcmp(type, "vfat") == 0 || std::strcmp(type, "msdos") == 0)
            largest = (std::uint64_t{1} << 32) - 1;
        if (std::strcmp(type, "fuse.fusefat") == 0) largest = std::uint64_t{1} << 31;
    }
    std::fclose(table);
    return largest;
}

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

PublicationMemo& Memo() {
    static PublicationMemo memo;
    return memo;
}

posix::Publication Publish(SourceFile& source, const std::string& destination,
                           posix::Publication firstToTry, bool probe, std::uint64_t largestFile,
                           const CopyControl& control) {
    using posix::Publication;
    if (destination.find('\0') != std::string::npos) Refuse(EINVAL);
    const PathParts where = Split(destination);
    const SourceFile::Handle& handle = source.handle();
    // The link or rename that publishes a copy is what refuses a name that is taken.
    // A larger copy looks first, so that it is not made in vain (and a name that is
    // taken is not reported as a full disk); for a small one the look costs more.
    if (handle.status.st_size >= kPreallocateFrom) {
        struct stat existing {};
        if (::lstat(destination.c_str(), &existing) == 0) Refuse(EEXIST);
        if (errno != ENOENT) Refuse(errno);
    }
    if (source.Size() > largestFile) Refuse(EFBIG);

    if (firstToTry == Publication::UnnamedTemporary ||
        firstToTry == Publication::UnnamedTemporaryThroughProc) {
        if (PublishUnnamed(handle, where.folder, destination, where.name,
                           firstToTry == Publication::UnnamedTemporary, control))
            return firstToTry;
        probe = true;  // the named ways are new ground here
    }

    // The temporary and the name must be in one folder, whatever happens to its path.
    const UniqueFd folder(::open(where.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) Refuse(errno);
    Publication way = std::max(firstToTry, Publication::RenameNoReplace);
    if (way != Publication::ExclusiveCreate)
        way = PublishNamed(handle, folder.get(), where.name, way, probe, control);
    if (way == Publication::ExclusiveCreate)
        PublishExclusive(handle, folder.get(), where.name, control);
    return way;
}

}  // namespace

SourceFile::SourceFile(const std::string& path) : handle_(std::make_unique<Handle>()) {
    IgnoreFileSizeSignal();
    if (path.find('\0') != std::string::npos)
        throw EInOutError(3, EInOutError::MessageFor(3), EINVAL);
    // Non-blocking, so that a FIFO opens at once and is then refused instead of
    // waiting for a writer forever.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // Sockets, and devices without a driver or terminal behind them, refuse the open.
    if (!fd && (errno == ENXIO || errno == ENODEV))
        throw EInOutError(5, EInOutError::MessageFor(5), errno);
    if (!fd) ThrowInOutError(errno, path);
    if (::fstat(fd.get(), &handle_->status) != 0) ThrowInOutError(errno, path);
    // Folders, FIFOs and devices cannot be copied as files.
    if (!S_ISREG(handle_->status.st_mode))
        throw EInOutError(5, EInOutError::MessageFor(5),
                          S_ISDIR(handle_->status.st_mode) ? EISDIR : EINVAL);
    // Writers that lock are kept out while we hold the file; one that holds an
    // exclusive lock keeps us out. Filesystems without locks are no reason to refuse.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        ThrowInOutError(EWOULDBLOCK, path);
    handle_->fd = fd.Release();
}

SourceFile::~SourceFile() {
    if (handle_->fd >= 0) ::close(handle_->fd);
}

std::uint64_t SourceFile::Size() const noexcept {
    return static_cast<std::uint64_t>(handle_->status.st_size);
}

void SourceFile::Close() {
    const int fd = std::exchange(handle_->fd, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) ThrowInOutError(errno, {});
}

namespace posix {

Publication CopyWithoutOverwrite(SourceFile& source, const std::string& destination,
                                 Publication firstToTry, const CopyControl& control) {
    return Publish(source, destination, firstToTry, true, std::numeric_limits<std::uint64_t>::max(),
                   control);
}

}  // namespace posix

void CopyWithoutOverwrite(SourceFile& source, const std::string& destination,
                          const CopyControl& control) {
    const std::string folderPath = Split(destination).folder;
    struct stat folder {};
    struct statfs filesystem {};
    if (destination.find('\0') == std::string::npos &&
        (::stat(folderPath.c_str(), &folder) != 0 ||
         ::statfs(folderPath.c_str(), &filesystem) != 0))
        Refuse(errno);
    // Only a source this large can be too large for a filesystem; the look is too slow
    // for every file.
    constexpr std::uint64_t kLargestEverywhere = std::uint64_t{1} << 31;
    const std::uint64_t largestFile = source.Size() > kLargestEverywhere
                                          ? LargestFileOn(folder.st_dev)
                                          : std::numeric_limits<std::uint64_t>::max();
    const PublicationMemo::Key key{folder.st_dev, static_cast<long>(filesystem.f_type)};
    const std::optional<posix::Publication> known = Memo().Find(key);
    const posix::Publication way =
        Publish(source, destination, known.value_or(posix::Publication::UnnamedTemporary), !known,
                largestFile, control);
    if (way != known) Memo().Keep(key, way);
}

bool RanOutOfSharedResource(const CopyRefused& refused) noexcept {
    return refused.code == EMFILE || refused.code == ENFILE || refused.code == ENOSPC ||
           refused.code == EDQUOT;
}

bool SeeksAreSlow(const std::string& path) {
    struct stat status {};
    if (::stat(Split(path).folder.c_str(), &status) != 0) return false;
    // Filesystems without a block device of their own (tmpfs, FUSE) have major 0.
    if (::major(status.st_dev) == 0) return false;
    const std::string device = "/sys/dev/block/" + std::to_string(::major(status.st_dev)) + ":" +
                               std::to_string(::minor(status.st_dev));
    // A partition has no queue of its own: its disk's is one folder up.
    for (const char* disk : {"", "/.."}) {
        const int fd = ::open((device + disk + "/queue/rotational").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char flag = '0';
        const bool read = ::read(fd, &flag, 1) == 1;
        ::close(fd);
        if (!read || flag != '1') return false;
        // A virtual machine's virtio disk says it rotates whatever its host's disk is (the
        // flag is the kernel's default there); copies made at once were measured twice as
        // fast on one, so only a disk that tells its own rotation is taken at its word.
        char driver[256];
        const ssize_t length =
            ::readlink((device + disk + "/device/driver").c_str(), driver, sizeof driver - 1);
        if (length <= 0) return true;
        return !std::string_view(driver, static_cast<std::size_t>(length)).ends_with("/virtio_blk");
    }
    return false;
}

std::string_view FileNameOf(std::string_view path) noexcept {
    return path.substr(path.rfind('/') + 1);  // npos + 1 is 0: the whole path
}

}  // namespace namecopy::file_layer
