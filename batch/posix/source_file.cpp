// A source held open for reading, with a shared lock that keeps out writers that lock.

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "batch/file_layer.h"
#include "batch/in_out_error.h"
#include "batch/posix/default_signal.h"
#include "batch/posix/filesystem_facts.h"
#include "batch/posix/refusal.h"
#include "batch/posix/source_handle.h"
#include "batch/posix/unique_fd.h"

namespace namecopy::file_layer {
namespace {

using posix::ThrowInOutError;
using posix::UniqueFd;

// A file-size limit (ulimit -f) sends SIGXFSZ to a write past it, which would end the
// program; ignored, the write fails with EFBIG and the copy is refused.
void IgnoreFileSizeSignal() {
    static const bool done = [] {
        posix::IgnoreIfDefault(SIGXFSZ);
        return true;
    }();
    (void)done;
}

// FAT keeps no change time, and its drivers through FUSE (fusefat, exfat-fuse) leave
// even the modification time as it was after a write in place. An SMB client answers
// from its cache, where the writes of another program on this machine may wait unseen
// by the server's times.
enum class Watched { No, Local, Share };

Watched WatchedOn(const struct statfs& filesystem) {
    const auto type = static_cast<unsigned long>(filesystem.f_type);
    if (type == SMB2_SUPER_MAGIC || type == CIFS_SUPER_MAGIC) return Watched::Share;
    return type == FUSE_SUPER_MAGIC || type == MSDOS_SUPER_MAGIC || type == EXFAT_SUPER_MAGIC
               ? Watched::Local
               : Watched::No;
}

// A lease being broken is told by SIGIO, which would end the program: the copy asks
// instead.
void IgnoreLeaseBreakSignal() {
    static const bool done = [] {
        posix::IgnoreIfDefault(SIGIO);
        return true;
    }();
    (void)done;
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
    // Where times may not show a write, a read lease held from here to the close is broken
    // by any open of the source for writing, which its copy then hears. A source that
    // another program holds open for writing already has no lease to give: it is refused
    // as Windows refuses a source another program writes. Without the right to a lease
    // (another user's file) the copy watches the size and time alone. On a share the
    // client grants a lease only while the server lets it cache the file, so a refusal
    // there says nothing of writers, and the copy watches the server's size and times.
    struct statfs filesystem {};
    const bool typed = ::fstatfs(fd.get(), &filesystem) == 0;
    const Watched watched = typed ? WatchedOn(filesystem) : Watched::No;
    handle_->closingNeverFails =
        typed && posix::ClosingNeverFailsOn(static_cast<unsigned long>(filesystem.f_type));
    handle_->watched = watched != Watched::No;
    handle_->onAShare = watched == Watched::Share;
    if (handle_->watched) {
        IgnoreLeaseBreakSignal();
        if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0)
            handle_->leased = true;
        else if (errno == EAGAIN && !handle_->onAShare)
            ThrowInOutError(EAGAIN, path);
    }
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

}  // namespace namecopy::file_layer
