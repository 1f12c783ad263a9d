// The file layer on Linux and other POSIX systems.

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>

#include "batch/file_layer_posix.h"
#include "batch/in_out_error.h"

namespace namecopy::file_layer {

struct SourceFile::Handle {
    int fd = -1;
    struct stat status {};
};

namespace {

using Clock = std::chrono::steady_clock;

// The codes the error box knows, from POSIX errno values; any other cause keeps its
// errno and the "I/O error" text (an errno that happens to equal one of the known
// codes must not borrow that code's text).
[[noreturn]] void ThrowInOutError(int error, const std::string& path) {
    switch (error) {
        case ENOENT: {
            // A missing file in an existing folder, or a folder on the path that is missing.
            const auto slash = path.rfind('/');
            const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
            struct stat folder {};
            const bool folderExists = stat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
            throw EInOutError(folderExists ? 2 : 3);
        }
        case ENOTDIR:
        case ENAMETOOLONG: throw EInOutError(3);
        case EMFILE:
        case ENFILE: throw EInOutError(4);
        case EACCES:
        case EPERM: throw EInOutError(5);
        default: throw EInOutError(error, "I/O error " + std::to_string(error));
    }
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
    int Close() noexcept { return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno; }
    int Release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

CopyFailureReason ReasonFor(int error) {
    switch (error) {
        case EEXIST: return CopyFailureReason::TargetExists;
        case ENOENT:
        case ENOTDIR: return CopyFailureReason::FolderNotFound;
        case EACCES:
        case EPERM:
        case EROFS: return CopyFailureReason::AccessDenied;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return CopyFailureReason::DiskFull;
        default: return CopyFailureReason::Other;
    }
}

[[noreturn]] void Refuse(int error) { throw CopyRefused{error, ReasonFor(error)}; }

bool Unsupported(int error) {
    return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == EXDEV ||
           error == ENOTTY || error == EISDIR || error == EBADF;
}

// Reads by position, from `offset` to the end, so that the source's own file position
// never matters.
void CopyByReadWrite(int in, int out, off_t offset) {
    constexpr std::size_t kBufferSize = 1 << 20;
    thread_local const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    for (;;) {
        const ssize_t got = ::pread(in, buffer.get(), kBufferSize, offset);
        if (got == 0) return;
        if (got < 0) {
            if (errno == EINTR) continue;
            Refuse(errno);
        }
        offset += got;
        for (ssize_t written = 0; written < got;) {
            const ssize_t n = ::write(out, buffer.get() + written, got - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                Refuse(errno);
            }
            written += n;
        }
    }
}

// From this size on a copy is "larger": it checks its name first and reserves its blocks.
constexpr off_t kPreallocateFrom = 64 << 10;

// Reserving the blocks of a larger copy at once spares the filesystem reserving them
// page by page as the copy is written (about a quarter of the time of a large copy on
// ext4), and a copy that cannot fit is refused before anything is written. The size
// grows only as the content is written.
void Preallocate(int out, off_t size) {
    if (size < kPreallocateFrom) return;
    if (::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return;
    if (errno == ENOSPC || errno == EDQUOT) Refuse(errno);
    // Filesystems without preallocation simply get the copy written.
}

// The whole content, to the end even if the source grew since it was opened, the
// fastest way the filesystems allow: a shared-extent clone, then an in-kernel copy,
// then plain reads and writes (between filesystems that cannot copy in the kernel, or
// from files that report no size or give nothing to the in-kernel copy).
void CopyContent(int in, int out, off_t size) {
    if (::ioctl(out, FICLONE, in) == 0) return;
    Preallocate(out, size);
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    off_t offset = 0;
    while (size > 0) {
        const ssize_t n = ::copy_file_range(in, &offset, out, nullptr, kChunk, 0);
        if (n > 0) continue;
        if (n == 0 && offset > 0) return;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !(offset == 0 && Unsupported(errno))) Refuse(errno);
        break;  // the kernel copied nothing: leave it to plain reads and writes
    }
    CopyByReadWrite(in, out, offset);
}

void FinishContent(const SourceFile::Handle& source, int out) {
    CopyContent(source.fd, out, source.status.st_size);
    // The copy carries the source's modification time; the access time is left as is.
    const struct timespec times[2] = {{0, UTIME_OMIT}, source.status.st_mtim};
    if (::futimens(out, times) != 0) Refuse(errno);
}

// The permission bits a plain cp gives: the source's, less the umask (applied by the
// kernel at creation), without set-id or sticky bits.
mode_t ModeFor(const SourceFile::Handle& source) { return source.status.st_mode & 0777; }

// Links the finished unnamed file to its name; an existing name, a symlink included, is
// refused. The direct form needs a recent kernel or a capability; the one through /proc
// works wherever /proc is mounted. Returns false when neither is possible here.
bool LinkUnnamed(int fd, const char* destination, bool tryDirect) {
    static std::atomic<bool> directFormRefused{false};
    const bool triedDirect = tryDirect && !directFormRefused.load(std::memory_order_relaxed);
    if (triedDirect) {
        if (::linkat(fd, "", AT_FDCWD, destination, AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT) Refuse(errno);  // ENOENT also stands for "not allowed"
    }
    char procPath[40];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, procPath, AT_FDCWD, destination, AT_SYMLINK_FOLLOW) == 0) {
        if (triedDirect) directFormRefused.store(true, std::memory_order_relaxed);
        return true;
    }
    const int error = errno;
    if (error == ENOENT && ::access(procPath, F_OK) != 0) return false;
    Refuse(error);
}

// Returns false when the folder's filesystem has no unnamed temporary files, or when
// there is no way to link one.
bool PublishUnnamed(const SourceFile::Handle& source, const std::string& folder,
                    const std::string& destination, bool tryDirectLink,
                    const CopyControl& control) {
    UniqueFd out(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, ModeFor(source)));
    if (!out) {
        if (Unsupported(errno)) return false;
        Refuse(errno);
    }
    FinishContent(source, out.get());
    if (control.publishing) control.publishing();
    if (!LinkUnnamed(out.get(), destination.c_str(), tryDirectLink)) return false;
    if (const int error = out.Close()) {
        ::unlink(destination.c_str());
        Refuse(error);
    }
    return true;
}

std::string HiddenTemporaryName() {
    thread_local std::mt19937_64 random{
        static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 40)};
    char name[40];
    std::snprintf(name, sizeof name, ".namecopy-%016llx.tmp",
                  static_cast<unsigned long long>(random()));
    return name;
}

void PublishNamed(const SourceFile::Handle& source, int folder, const std::string& name,
                  bool renameNoReplace, const CopyControl& control) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = HiddenTemporaryName();
        fd = ::openat(folder, temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ModeFor(source));
        if (fd < 0 && (errno != EEXIST || attempt == 16)) Refuse(errno);
    }
    UniqueFd out(fd);
    // From here on the temporary name goes away whatever happens, unless renamed.
    struct Remove {
        int folder;
        const std::string& name;
        bool armed = true;
        ~Remove() {
            if (armed) ::unlinkat(folder, name.c_str(), 0);
        }
    } removeTemporary{folder, temporary};

    FinishContent(source, out.get());
    if (const int error = out.Close()) Refuse(error);
    if (control.publishing) control.publishing();

    if (renameNoReplace) {
        if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
            removeTemporary.armed = false;
            return;
        }
        if (!Unsupported(errno)) Refuse(errno);
    }
    if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) Refuse(errno);
}

}  // namespace

SourceFile::SourceFile(const std::string& path) : handle_(std::make_unique<Handle>()) {
    if (path.find('\0') != std::string::npos) throw EInOutError(3);
    // Non-blocking, so that a FIFO opens at once and is then refused instead of
    // waiting for a writer forever.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // Sockets, and devices without a driver or terminal behind them, refuse the open.
    if (!fd && (errno == ENXIO || errno == ENODEV)) throw EInOutError(5);
    if (!fd) ThrowInOutError(errno, path);
    if (::fstat(fd.get(), &handle_->status) != 0) ThrowInOutError(errno, path);
    // Folders, FIFOs and devices cannot be copied as files.
    if (!S_ISREG(handle_->status.st_mode)) throw EInOutError(5);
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

void CopyWithoutOverwrite(SourceFile& source, const std::string& destination,
                          Publication firstToTry, const CopyControl& control) {
    // The folder is everything up to the last "/"; without one, the current folder.
    const auto slash = destination.rfind('/');
    const std::string folderPath =
        slash == std::string::npos ? "." : destination.substr(0, slash + 1);
    const std::string name = destination.substr(slash == std::string::npos ? 0 : slash + 1);

    if (destination.find('\0') != std::string::npos) Refuse(EINVAL);
    const SourceFile::Handle& handle = source.handle();
    // The link or rename that publishes a copy is what refuses a name that is taken.
    // A larger copy looks first, so that it is not made in vain (and a name that is
    // taken is not reported as a full disk); for a small one the look costs more.
    if (handle.status.st_size >= kPreallocateFrom) {
        struct stat existing {};
        if (::lstat(destination.c_str(), &existing) == 0) Refuse(EEXIST);
        if (errno != ENOENT) Refuse(errno);
    }

    if ((firstToTry == Publication::UnnamedTemporary ||
         firstToTry == Publication::UnnamedTemporaryThroughProc) &&
        PublishUnnamed(handle, folderPath, destination,
                       firstToTry == Publication::UnnamedTemporary, control))
        return;

    // The temporary and the name must be in one folder, whatever happens to its path.
    const UniqueFd folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) Refuse(errno);
    PublishNamed(handle, folder.get(), name, firstToTry != Publication::LinkThenUnlink, control);
}

}  // namespace posix

void CopyWithoutOverwrite(SourceFile& source, const std::string& destination,
                          const CopyControl& control) {
    posix::CopyWithoutOverwrite(source, destination, posix::Publication::UnnamedTemporary,
                                control);
}

bool RanOutOfSharedResource(const CopyRefused& refused) noexcept {
    return refused.code == EMFILE || refused.code == ENFILE || refused.code == ENOSPC ||
           refused.code == EDQUOT;
}

bool SeeksAreSlow(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return false;
    // Filesystems without a block device of their own (tmpfs, FUSE) have major 0.
    if (::major(status.st_dev) == 0) return false;
    const std::string device = "/sys/dev/block/" + std::to_string(::major(status.st_dev)) +
                               ":" + std::to_string(::minor(status.st_dev));
    // A partition has no queue of its own: its disk's is one folder up.
    for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
        const int fd = ::open((device + queue).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char flag = '0';
        const bool read = ::read(fd, &flag, 1) == 1;
        ::close(fd);
        return read && flag == '1';
    }
    return false;
}

std::string_view FileNameOf(std::string_view path) noexcept {
    return path.substr(path.rfind('/') + 1);  // npos + 1 is 0: the whole path
}

}  // namespace namecopy::file_layer
