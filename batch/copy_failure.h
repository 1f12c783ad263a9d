#pragma once
// A copy that did not happen: the batch goes on, the caller is told.

#include <string>

namespace namecopy {

// Why a copy did not happen, in the terms a user needs; `code` keeps the exact cause.
enum class CopyFailureReason {
    TargetExists,    // a file (or link) of that name already stands there; it is left alone
    FolderNotFound,  // the destination folder does not exist
    AccessDenied,
    DiskFull,
    Other,
};

struct CopyFailure {
    std::string source;        // the source path as given
    std::string destination;   // the target folder text followed by the target name
    int code;                  // the operating system's code for why the copy did not happen
    CopyFailureReason reason = CopyFailureReason::Other;
};

}  // namespace namecopy
