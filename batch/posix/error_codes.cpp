// What the file layer makes of errno values: the error box's codes for a source, the
// reasons of a refused copy.

#include <sys/stat.h>

#include <cerrno>

#include "batch/posix/file_layer_posix.h"
#include "batch/posix/path_parts.h"
#include "batch/posix/refusal.h"
#include "naming/utf8_char.h"

namespace namecopy::file_layer {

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
        // A FUSE driver that ended (the stick pulled out, the driver killed).
        case ENOTCONN: return CopyFailureReason::DiskDisconnected;
        case EMFILE:
        case ENFILE: return CopyFailureReason::TooManyOpenFiles;
        default: return CopyFailureReason::Other;
    }
}

[[noreturn]] void ThrowInOutError(int error, const std::string& path) {
    bool folderExists = false;
    if (error == ENOENT) {
        // A missing file in an existing folder, or a folder on the path that is missing.
        struct stat folder {};
        folderExists = ::stat(Split(path).folder.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
    }
    throw InOutErrorFor(error, folderExists);
}

[[noreturn]] void Refuse(int error, std::string_view name) {
    throw CopyRefused{error, ReasonFor(error, name)};
}

}  // namespace posix

bool RanOutOfSharedResource(const CopyRefused& refused) noexcept {
    return refused.code == EMFILE || refused.code == ENFILE || posix::OutOfSpace(refused.code) ||
           refused.reason == CopyFailureReason::DiskFull;
}

}  // namespace namecopy::file_layer
