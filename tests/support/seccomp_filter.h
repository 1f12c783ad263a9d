#pragma once
// Sandboxes for a test's child process, made with seccomp filters: system calls that
// fail as a container or desktop sandbox makes them fail, a filesystem that refuses to
// remove a file that is still open (as ntfs-3g does on a full disk), and filesystems
// that lack what a way of publishing a copy needs.
// Each is installed in the calling process for good: call it in a child only.

#ifdef NAMECOPY_HAVE_SECCOMP
#include <fcntl.h>
#include <linux/fs.h>
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#endif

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

// unlinkat of a file that this process holds open fails with ENOSPC; any other
// removal goes ahead. A thread of its own answers for the filter, so it starts first
// and is not filtered itself.
inline bool RefuseToRemoveOpenFiles() {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    std::thread([readEnd = ready[0]] {
        int notifyFd = -1;
        if (::read(readEnd, &notifyFd, sizeof notifyFd) != sizeof notifyFd || notifyFd < 0) return;
        seccomp_notif* request = nullptr;
        seccomp_notif_resp* response = nullptr;
        if (::seccomp_notify_alloc(&request, &response) != 0) return;
        for (;;) {
            std::memset(request, 0, sizeof *request);
            if (::seccomp_notify_receive(notifyFd, request) != 0) continue;
            // The same process: its pointers are ours.
            const bool at = request->data.nr == SCMP_SYS(unlinkat);
            const int folder = at ? static_cast<int>(request->data.args[0]) : AT_FDCWD;
            const char* name = reinterpret_cast<const char*>(request->data.args[at ? 1 : 0]);
            char cwd[PATH_MAX] = "";
            if (folder == AT_FDCWD && !::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
            const std::string path =
                name[0] == '/'
                    ? std::string(name)
                    : (folder == AT_FDCWD ? std::string(cwd) : detail::PathOfFd(folder)) + "/" +
                          name;
            std::memset(response, 0, sizeof *response);
            response->id = request->id;
            if (detail::OpenHere(path)) {
                response->error = -ENOSPC;
            } else {
                response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            }
            ::seccomp_notify_respond(notifyFd, response);
        }
    }).detach();

    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) return false;
    const bool made = ::seccomp_rule_add(filter, SCMP_ACT_NOTIFY, SCMP_SYS(unlinkat), 0) == 0 &&
                      ::seccomp_rule_add(filter, SCMP_ACT_NOTIFY, SCMP_SYS(unlink), 0) == 0 &&
                      ::seccomp_load(filter) == 0;
    const int notifyFd = made ? ::seccomp_notify_fd(filter) : -1;
    const bool handed = ::write(ready[1], &notifyFd, sizeof notifyFd) == sizeof notifyFd;
    return made && notifyFd >= 0 && handed;
}
#else
constexpr bool kHaveSeccomp = false;
inline bool RefuseInKernelCopies(int) { return false; }
inline bool RefuseToRemoveOpenFiles() { return false; }
inline bool LoseUnnamedTemporaries() { return false; }
inline bool LoseRenameFlagsAndLinks() { return false; }
inline bool RefuseReservations(int) { return false; }
#endif

}  // namespace namecopy::testing_support
