#pragma once
// Sandboxes for a test's child process, made with seccomp filters: system calls that
// fail as a container or desktop sandbox makes them fail, a filesystem that refuses to
// remove a file that is still open (as ntfs-3g does on a full disk), filesystems that
// lack what a way of publishing a copy needs, and a disk whose writes fail.
// Each is installed in the calling process for good: call it in a child only.

#ifdef NAMECOPY_HAVE_SECCOMP
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/msdos_fs.h>
#include <seccomp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#endif

#include <cstdint>
#include <string>

#include <functional>

namespace namecopy::testing_support {

#ifdef NAMECOPY_HAVE_SECCOMP
constexpr bool kHaveSeccomp = true;

// copy_file_range and the FICLONE ioctl fail with `error`; everything else is allowed.
inline bool RefuseInKernelCopies(int error) {
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) return false;
    scmp_arg_cmp clone{};  // the ioctl's request
    clone.arg = 1;
    clone.op = SCMP_CMP_EQ;
    clone.datum_a = static_cast<scmp_datum_t>(FICLONE);
    const bool made =
        ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error)),
                           SCMP_SYS(copy_file_range), 0) == 0 &&
        ::seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error)),
                                 SCMP_SYS(ioctl), 1, &clone) == 0 &&
        ::seccomp_load(filter) == 0;
    ::seccomp_release(filter);
    return made;
}

// A filesystem like FAT through FUSE, for every folder: no unnamed temporary files
// (EOPNOTSUPP), no flags for renames (EINVAL) and no hard links (EPERM). Filters add up,
// so a child can change what its filesystems allow midway.
inline bool LoseUnnamedTemporaries() {
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) return false;
    constexpr scmp_datum_t kTmpFile = O_TMPFILE & ~O_DIRECTORY;
    scmp_arg_cmp flags{};
    flags.arg = 2;
    flags.op = SCMP_CMP_MASKED_EQ;
    flags.datum_a = kTmpFile;
    flags.datum_b = kTmpFile;
    const bool made = ::seccomp_rule_add_array(filter, SCMP_ACT_ERRNO(EOPNOTSUPP), SCMP_SYS(openat),
                                               1, &flags) == 0 &&
                      ::seccomp_load(filter) == 0;
    ::seccomp_release(filter);
    return made;
}

// fallocate fails with `error`, as on a disk too full for the reservation.
inline bool RefuseReservations(int error) {
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) return false;
    const bool made = ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(static_cast<unsigned>(error)),
                                         SCMP_SYS(fallocate), 0) == 0 &&
                      ::seccomp_load(filter) == 0;
    ::seccomp_release(filter);
    return made;
}

inline bool LoseRenameFlagsAndLinks() {
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) return false;
    const bool made =
        ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(renameat2), 0) == 0 &&
        ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(linkat), 0) == 0 &&
        ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(link), 0) == 0 &&
        ::seccomp_load(filter) == 0;
    ::seccomp_release(filter);
    return made;
}

namespace detail {
inline std::string PathOfFd(int fd) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// Whether any descriptor of this process is open on `path`.
inline bool OpenHere(const std::string& path) {
    for (int fd = 0; fd < 1024; ++fd)
        if (PathOfFd(fd) == path) return true;
    return false;
}
}  // namespace detail

// What an answer may say besides an errno: the call succeeds (giving 0) without the
// kernel making it.
constexpr int kDoneHere = -1;

// The calls `calls` are each answered by `answer`, on a thread of its own (which starts
// first, so that it is not filtered itself): an errno to fail the call with, 0 to let it
// go ahead, or kDoneHere. The thread answers for this process, so the call's pointers
// and descriptors are ours.
inline bool AnswerCalls(std::vector<int> calls,
                        std::function<int(const seccomp_data& call)> answer) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    std::thread([readEnd = ready[0], answer = std::move(answer)] {
        int notifyFd = -1;
        if (::read(readEnd, &notifyFd, sizeof notifyFd) != sizeof notifyFd || notifyFd < 0) return;
        seccomp_notif* request = nullptr;
        seccomp_notif_resp* response = nullptr;
        if (::seccomp_notify_alloc(&request, &response) != 0) return;
        for (;;) {
            std::memset(request, 0, sizeof *request);
            if (::seccomp_notify_receive(notifyFd, request) != 0) continue;
            std::memset(response, 0, sizeof *response);
            response->id = request->id;
            const int error = answer(request->data);
            if (error == kDoneHere)
                response->val = 0;
            else if (error != 0)
                response->error = -error;
            else
                response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ::seccomp_notify_respond(notifyFd, response);
        }
    }).detach();

    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) return false;
    bool made = true;
    for (const int call : calls)
        made = made && ::seccomp_rule_add(filter, SCMP_ACT_NOTIFY, call, 0) == 0;
    made = made && ::seccomp_load(filter) == 0;
    const int notifyFd = made ? ::seccomp_notify_fd(filter) : -1;
    const bool handed = ::write(ready[1], &notifyFd, sizeof notifyFd) == sizeof notifyFd;
    return made && notifyFd >= 0 && handed;
}

// unlinkat of a file that this process holds open fails with ENOSPC; any other
// removal goes ahead.
inline bool RefuseToRemoveOpenFiles() {
    return AnswerCalls({SCMP_SYS(unlinkat), SCMP_SYS(unlink)}, [](const seccomp_data& call) {
        const bool at = call.nr == SCMP_SYS(unlinkat);
        const int folder = at ? static_cast<int>(call.args[0]) : AT_FDCWD;
        const char* name = reinterpret_cast<const char*>(call.args[at ? 1 : 0]);
        char cwd[PATH_MAX] = "";
        if (folder == AT_FDCWD && !::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
        const std::string path =
            name[0] == '/'
                ? std::string(name)
                : (folder == AT_FDCWD ? std::string(cwd) : detail::PathOfFd(folder)) + "/" + name;
        return detail::OpenHere(path) ? ENOSPC : 0;
    });
}

// syncfs, the wait until a filesystem's writes are on its disk, fails with `error` (or
// goes ahead where it is 0); `called` runs at each call, before it is answered.
inline bool WatchWriteOuts(std::function<void()> called, int error) {
    return AnswerCalls({SCMP_SYS(syncfs)},
                       [called = std::move(called), error](const seccomp_data&) {
                           called();
                           return error;
                       });
}
// FAT's attribute calls answered as the kernel's vfat answers them, on any filesystem:
// each file's attributes are kept by its device and inode, "archive" until they are set.
class FatAttributes {
public:
    std::uint32_t Of(const std::string& path) {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) return 0;
        return Of(status);
    }

    bool Answer() {
        return AnswerCalls({SCMP_SYS(ioctl)}, [this](const seccomp_data& call) {
            const unsigned long request = static_cast<unsigned long>(call.args[1]);
            if (request != FAT_IOCTL_GET_ATTRIBUTES && request != FAT_IOCTL_SET_ATTRIBUTES)
                return 0;
            // The caller waits in the kernel meanwhile; its memory and descriptor are
            // reached through the kernel too, as a thread sanitizer sees no hand-over.
            struct stat status {};
            if (::syscall(SYS_fstat, static_cast<int>(call.args[0]), &status) != 0) return EBADF;
            std::uint32_t attributes = 0;
            iovec ours{&attributes, sizeof attributes};
            iovec theirs{reinterpret_cast<void*>(call.args[2]), sizeof attributes};
            const std::lock_guard<std::mutex> lock(mutex_);
            if (request == FAT_IOCTL_GET_ATTRIBUTES) {
                attributes = OfLocked(status);
                if (::process_vm_writev(::getpid(), &ours, 1, &theirs, 1, 0) != sizeof attributes)
                    return EFAULT;
            } else {
                if (::process_vm_readv(::getpid(), &ours, 1, &theirs, 1, 0) != sizeof attributes)
                    return EFAULT;
                byFile_[{status.st_dev, status.st_ino}] = attributes;
            }
            return kDoneHere;
        });
    }

private:
    std::uint32_t Of(const struct stat& status) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return OfLocked(status);
    }
    std::uint32_t OfLocked(const struct stat& status) const {
        const auto found = byFile_.find({status.st_dev, status.st_ino});
        return found == byFile_.end() ? ATTR_ARCH : found->second;
    }

    std::mutex mutex_;
    std::map<std::pair<dev_t, ino_t>, std::uint32_t> byFile_;
};
#else
constexpr bool kHaveSeccomp = false;
inline bool RefuseInKernelCopies(int) { return false; }
inline bool RefuseToRemoveOpenFiles() { return false; }
inline bool LoseUnnamedTemporaries() { return false; }
inline bool LoseRenameFlagsAndLinks() { return false; }
inline bool RefuseReservations(int) { return false; }
inline bool WatchWriteOuts(std::function<void()>, int) { return false; }
struct FatAttributes {
    std::uint32_t Of(const std::string&) { return 0; }
    bool Answer() { return false; }
};
#endif

}  // namespace namecopy::testing_support
