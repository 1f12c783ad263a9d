// Five ways to publish a copy whole under its name, never replacing anything, from the
// best (an unnamed temporary linked to the name) to the last resort (the name created
// exclusively and written in place).

#include "batch/posix/publication.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "batch/early_look.h"
#include "batch/posix/content.h"
#include "batch/posix/fallbacks.h"
#include "batch/posix/fat_through_fuse.h"
#include "batch/posix/refusal.h"
#include "batch/posix/source_handle.h"
#include "batch/posix/target_folder.h"
#include "batch/posix/unique_fd.h"
#include "batch/temporary_name.h"

namespace namecopy::file_layer::posix {
namespace {

// The permission bits a plain cp gives: the source's, less the umask (applied by the
// kernel at creation), without set-id or sticky bits.
mode_t ModeFor(const SourceFile::Handle& source) { return source.status.st_mode & 0777; }

// Links the finished unnamed file to its name in `folder`; an existing name, a symlink
// included, is refused. The direct form needs a recent kernel or a capability (the same
// in every thread); the one through /proc works wherever /proc is mounted. Returns false
// when neither is possible here.
bool LinkUnnamed(int fd, int folder, const std::string& name, bool tryDirect) {
    static std::atomic<bool> directFormRefused{false};
    const bool triedDirect = tryDirect && !directFormRefused.load(std::memory_order_relaxed);
    if (triedDirect) {
        if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT) Refuse(errno, name);  // ENOENT also stands for "not allowed"
    }
    char procPath[40];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, procPath, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        if (triedDirect) directFormRefused.store(true, std::memory_order_relaxed);
        return true;
    }
    const int error = errno;
    if (error == ENOENT && ::access(procPath, F_OK) != 0) return false;
    Refuse(error, name);
}

// Returns false when the folder's filesystem has no unnamed temporary files, or when
// there is no way to link one. An unnamed file that is not linked vanishes at its close.
bool PublishUnnamed(const SourceFile::Handle& source, TargetFolder& folder, const std::string& name,
                    bool tryDirectLink, const CopyControl& control) {
    // Readable too: a large copy's pieces may be written through a shared mapping of it.
    UniqueFd out(::openat(folder.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, ModeFor(source)));
    if (!out) {
        if (NoUnnamedTemporaries(errno)) return false;
        Refuse(errno);
    }
    FinishContent(source, out.get(), folder, control);
    if (control.publishing) control.publishing();
    if (!LinkUnnamed(out.get(), folder.fd(), name, tryDirectLink)) return false;
    if (control.published && folder.ClosingNeverFails() && source.closingNeverFails) {
        control.published();
        return true;  // the copy closes on the way out
    }
    if (const int error = out.Close()) {
        ::unlinkat(folder.fd(), name.c_str(), 0);
        Refuse(error);
    }
    return true;
}

// Takes the lock that tells a temporary in use; false where the filesystem has no locks.
bool LockAsOurs(int fd) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Whether `name` in `folder` is still the file open as `fd`.
bool StillNamed(int folder, const std::string& name, int fd) {
    struct stat named {};
    struct stat open {};
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Removes a file of ours that must not stay: after its close, since some filesystems
// (ntfs-3g on a full disk) refuse to remove a file that is still open. A removal that
// fails is what the caller hears, as something was left behind.
void RemoveAfterClose(UniqueFd& file, UniqueFd& held, int folder, const std::string& name) {
    file.Close();
    held.Close();
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) Refuse(errno);
}

// Runs `body`; whatever ends it early, `name` in `folder` (ours, open as `file` and
// `held`) is closed and removed before the refusal or the stop goes on.
template <typename Body>
void RemovedOnFailure(UniqueFd& file, UniqueFd& held, int folder, const std::string& name,
                      Body body) {
    try {
        body();
    } catch (const CopyRefused&) {
        RemoveAfterClose(file, held, folder, name);
        throw;
    } catch (const CopyStopped&) {
        RemoveAfterClose(file, held, folder, name);
        throw;
    }
}

// A name that starts with "." hides nothing on Windows: on FAT the file gets the hidden
// attribute too, or loses it, where the driver takes it (the kernel's vfat; FUSE drivers
// refuse the call, and their files stay as they are).
void HideOnFat(int fd, bool hidden) {
    constexpr std::uint32_t kHidden = ATTR_HIDDEN;
    std::uint32_t attributes = 0;
    if (::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) != 0) return;
    const std::uint32_t wanted = hidden ? attributes | kHidden : attributes & ~kHidden;
    if (wanted != attributes) ::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &wanted);
}

// A hidden temporary of ours, locked while it is ours, so that a later batch can tell
// one left by a copy that was ended midway (RemoveStaleTemporaries). A batch that
// removed it between its creation and the lock makes another.
UniqueFd CreateHiddenTemporary(int folder, mode_t mode, std::string& name) {
    for (int attempt = 0;; ++attempt) {
        name = HiddenTemporaryName();
        UniqueFd fd(::openat(folder, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd) {
            if (CreateSaysDiskFull(errno, folder))
                throw CopyRefused{EPERM, CopyFailureReason::DiskFull};
            if (errno != EEXIST || attempt == 16) Refuse(errno);
            continue;
        }
        if (!LockAsOurs(fd.get()) || StillNamed(folder, name, fd.get())) {
            HideOnFat(fd.get(), true);
            return fd;
        }
        if (attempt == 16) Refuse(ENOENT);
    }
}

// Whether the folder's filesystem can rename without replacing, or else link, tried on
// the empty temporary before anything is copied into it; a failure here is the
// filesystem's, not the name's. Returns the way that works, renaming the temporary
// under another hidden name on the way; ExclusiveCreate when neither does.
Publication ProbeNamedWay(int folder, std::string& temporary, Publication way) {
    const std::string other = HiddenTemporaryName();
    if (way == Publication::RenameNoReplace) {
        if (::renameat2(folder, temporary.c_str(), folder, other.c_str(), RENAME_NOREPLACE) == 0) {
            temporary = other;
            return way;
        }
        if (!NoRenameWithoutReplace(errno)) Refuse(errno);
        way = Publication::LinkThenUnlink;  // FUSE without rename flags says EINVAL
    }
    if (::linkat(folder, temporary.c_str(), folder, other.c_str(), 0) == 0) {
        ::unlinkat(folder, other.c_str(), 0);
        return way;
    }
    if (NoHardLinks(errno)) return Publication::ExclusiveCreate;
    Refuse(errno);
}

// A hidden temporary beside the target, published by a rename that does not replace or
// by a link. Returns the way it took, or ExclusiveCreate when the filesystem has
// neither (having copied nothing, when `probe` asks to find out first).
Publication PublishNamed(const SourceFile::Handle& source, TargetFolder& where,
                         const std::string& name, Publication way, bool probe,
                         const CopyControl& control) {
    const int folder = where.fd();
    std::string temporary;
    UniqueFd out = CreateHiddenTemporary(folder, ModeFor(source), temporary);
    // The lock goes with the open file: a second descriptor of it keeps the temporary
    // held after the copy is closed, until it is published.
    UniqueFd held(::dup(out.get()));
    RemovedOnFailure(out, held, folder, temporary, [&] {
        if (!held) Refuse(errno);
        if (probe) way = ProbeNamedWay(folder, temporary, way);
        if (way == Publication::ExclusiveCreate) return;
        FinishContent(source, out.get(), where, control);
        if (const int error = out.Close()) Refuse(error);
        if (control.publishing) control.publishing();
        HideOnFat(held.get(), false);  // the copy is the user's to see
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
            if (probed || !MayBeTheWayRefused(error)) Refuse(error, name);
            // Untried on this copy: whether the way or the name is refused.
            const Publication now = ProbeNamedWay(folder, temporary, way);
            if (now == way) Refuse(error, name);  // it still works: the name is refused
            way = now;
            if (way == Publication::ExclusiveCreate) return;
        }
    });
    if (way == Publication::ExclusiveCreate) {
        RemoveAfterClose(out, held, folder, temporary);
    } else if (!temporary.empty()) {
        held.Close();
        ::unlinkat(folder, temporary.c_str(), 0);  // the link stands; the name is a spare
    }
    return way;
}

// Refuses a copy whose name `folder` would not create. Where the refusal may be the
// name's or the full disk's, a name of ours, in ASCII and as long (each character is a
// part of a folder's entries on FAT), tells them apart. If the folder has no room for
// it, it has none for this name either; if it takes it, the refusal was the name's.
[[noreturn]] void RefuseName(int error, int folder, const std::string& name) {
    if (!MayBeNameOrDiskFull(error) || NameSomeFilesystemsRefuse(name)) Refuse(error, name);
    constexpr std::size_t kLongestName = 255;  // bytes, or UTF-16 units on FAT and NTFS
    const std::string ours = HiddenTemporaryName(std::min(name.size(), kLongestName));
    const int probe =
        ::openat(folder, ours.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (probe < 0) {
        if (NoRoomForOurName(errno)) throw CopyRefused{error, CopyFailureReason::DiskFull};
        Refuse(error, name);
    }
    ::close(probe);
    ::unlinkat(folder, ours.c_str(), 0);
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) throw CopyRefused{error, CopyFailureReason::NameNotAllowed};
    if (name.size() > kLongestName) throw CopyRefused{error, CopyFailureReason::NameTooLong};
    Refuse(error, name);
}

// The copy made under its own name, created only if nothing stands there. On a failure
// or a stop the file is removed, unless something else has taken its place meanwhile.
void PublishExclusive(const SourceFile::Handle& source, TargetFolder& where,
                      const std::string& name, const CopyControl& control) {
    const int folder = where.fd();
    if (control.publishing) control.publishing();  // the name is taken before the content
    UniqueFd out(::openat(folder, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ModeFor(source)));
    if (!out) RefuseName(errno, folder, name);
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
        FinishContent(source, out.get(), where, control, true);
        if (const int error = out.Close()) Refuse(error);
    } catch (const CopyRefused&) {
        removeIfOurs();
        throw;
    } catch (const CopyStopped&) {
        removeIfOurs();
        throw;
    }
}

// What stands at `name` in `folder`, asked of the filesystem's driver itself: a FUSE
// driver's kernel side otherwise answers from what it learned up to a second before,
// which, for a name that differs only in case from one just removed, is the removed file.
// False when nothing, a link included, stands there, or what the cache kept is gone.
bool LookAfresh(const TargetFolder& folder, const std::string& name, struct statx& there) {
    if (::statx(folder.fd(), name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
                STATX_TYPE | STATX_SIZE, &there) == 0)
        return true;
    if (errno != ENOENT && errno != ESTALE) Refuse(errno);
    return false;
}

bool NameTaken(const TargetFolder& folder, const std::string& name) {
    struct statx there {};
    return LookAfresh(folder, name, there);
}

// Whether copies into `folder` are written under their own names: as the copies made
// there found, or else as the filesystem shows on a temporary of ours. False where that
// cannot be told.
bool WritesUnderOwnNames(TargetFolder& folder) {
    if (folder.WayKnown()) return folder.Way() == Publication::ExclusiveCreate;
    const int fd = folder.fd();
    if (UniqueFd unnamed(::openat(fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)); unnamed)
        return false;
    try {
        std::string temporary;
        UniqueFd probe = CreateHiddenTemporary(fd, 0600, temporary);
        UniqueFd held;
        Publication way = Publication::RenameNoReplace;
        RemovedOnFailure(probe, held, fd, temporary,
                         [&] { way = ProbeNamedWay(fd, temporary, way); });
        RemoveAfterClose(probe, held, fd, temporary);
        return way == Publication::ExclusiveCreate;
    } catch (const CopyRefused&) {
        return false;
    }
}

// What stands at a name that is taken: a copy ended midway (a kill, a pulled stick while
// it was written under its name) is one that still bears the mark a copy of ours has
// there until it is whole, in a folder where copies are written so. Anything else is
// somebody's file, a whole copy among them; none of it is touched.
CopyFailureReason WhatStandsAt(TargetFolder& folder, const std::string& name) {
    struct statx there {};
    if (!LookAfresh(folder, name, there) || !S_ISREG(there.stx_mode) ||
        there.stx_size < kUnfinishedMark.size())
        return CopyFailureReason::TargetExists;
    const UniqueFd file(
        ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    char head[kUnfinishedMark.size()];
    if (!file || ::pread(file.get(), head, sizeof head, 0) != sizeof head ||
        kUnfinishedMark != std::string_view(head, sizeof head) || !WritesUnderOwnNames(folder))
        return CopyFailureReason::TargetExists;
    return CopyFailureReason::UnfinishedEarlierCopy;
}

// The first way that works from `firstToTry` on.
Publication PublishSomeWay(SourceFile& source, TargetFolder& folder, const std::string& name,
                           Publication firstToTry, bool probe, std::uint64_t largestFile,
                           const CopyControl& control) {
    const SourceFile::Handle& handle = source.handle();
    if (source.Size() > largestFile) Refuse(EFBIG);

    if (firstToTry == Publication::UnnamedTemporary ||
        firstToTry == Publication::UnnamedTemporaryThroughProc) {
        if (PublishUnnamed(handle, folder, name, firstToTry == Publication::UnnamedTemporary,
                           control))
            return firstToTry;
        probe = true;  // the named ways are new ground here
    }

    Publication way = std::max(firstToTry, Publication::RenameNoReplace);
    if (way != Publication::ExclusiveCreate)
        way = PublishNamed(handle, folder, name, way, probe, control);
    if (way == Publication::ExclusiveCreate) PublishExclusive(handle, folder, name, control);
    return way;
}

Publication PublishInTurn(SourceFile& source, TargetFolder& folder, const std::string& name,
                          Publication firstToTry, bool probe, std::uint64_t largestFile,
                          const CopyControl& control) {
    // The link or rename that publishes a copy is what refuses a name that is taken.
    return CopyAfterAnEarlyLook(
        source.Size(), EEXIST, control, [&] { return NameTaken(folder, name); },
        [&] {
            return PublishSomeWay(source, folder, name, firstToTry, probe, largestFile, control);
        },
        &folder.Looks());
}

}  // namespace

Publication Publish(SourceFile& source, TargetFolder& folder, const std::string& name,
                    Publication firstToTry, bool probe, std::uint64_t largestFile,
                    const CopyControl& control) {
    try {
        return PublishInTurn(source, folder, name, firstToTry, probe, largestFile, control);
    } catch (const CopyRefused& refused) {
        if (refused.code != EEXIST) throw;
        throw CopyRefused{EEXIST, WhatStandsAt(folder, name)};
    }
}

}  // namespace namecopy::file_layer::posix
