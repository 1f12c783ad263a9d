#pragma once
// A copy that did not happen: the batch goes on, the caller is told.

#include <string>

namespace namecopy {

// Why a copy did not happen, in the terms a user needs; `code` keeps the exact cause.
enum class CopyFailureReason {
    TargetExists,  // a file (or link) of that name already stands there; it is left alone
    // What stands there is a copy of this source that an earlier batch did not finish
    // (ended midway where copies are written under their names); it is left alone.
    UnfinishedEarlierCopy,
    FolderNotFound,  // the destination folder does not exist
    AccessDenied,
    DiskFull,
    NameNotAllowed,    // the destination's filesystem refuses the name (FAT: ":", "?", …)
    NameTooLong,       // the name (or the whole path) is longer than that filesystem takes
    FileTooLarge,      // larger than the destination's filesystem (or a size limit) allows
    SourceChanged,     // the source was truncated or written while it was copied
    ReadWriteError,    // the disk failed to read or write (a bad sector, a stick pulled out)
    DiskDisconnected,  // the disk's driver is gone (a stick pulled out from under FUSE)
    TooManyOpenFiles,  // the process or the system has no file descriptors left
    Other,
};

struct CopyFailure {
    std::string source;       // the source path as given
    std::string destination;  // the target folder text followed by the target name
    // The operating system's own code for the call that failed: errno on POSIX, the
    // Windows error code on Windows; 0 when no call failed (SourceChanged).
    int code;
    CopyFailureReason reason = CopyFailureReason::Other;
};

}  // namespace namecopy
