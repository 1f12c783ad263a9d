// What the Win32 file layer makes of Windows' codes. A failed open or close needs no
// mapping: EInOutError takes Windows' code as it is.

#include <windows.h>

#include "batch/file_layer.h"
#include "batch/win32/file_layer_win32.h"

namespace namecopy::file_layer {
namespace win32 {

// Sorts by code alone, so the result is a first reading that a caller knowing more may replace:
// CopyWithoutOverwrite turns ERROR_INVALID_NAME into NameTooLong when the name is over 255 bytes
// and has no character Windows refuses.
CopyFailureReason ReasonFor(unsigned long code) {
    switch (code) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return CopyFailureReason::TargetExists;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_DIRECTORY: return CopyFailureReason::FolderNotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: return CopyFailureReason::AccessDenied;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
        case ERROR_NOT_ENOUGH_QUOTA: return CopyFailureReason::DiskFull;
        case ERROR_FILENAME_EXCED_RANGE: return CopyFailureReason::NameTooLong;
        case ERROR_INVALID_NAME:
        case ERROR_NO_UNICODE_TRANSLATION: return CopyFailureReason::NameNotAllowed;
        case ERROR_FILE_TOO_LARGE: return CopyFailureReason::FileTooLarge;
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_IO_DEVICE:
        case ERROR_DEVICE_NOT_CONNECTED: return CopyFailureReason::ReadWriteError;
        case ERROR_TOO_MANY_OPEN_FILES: return CopyFailureReason::TooManyOpenFiles;
        // ERROR_FILE_NOT_FOUND ends here too, since it does not tell whether a file, a folder or
        // an overlong name was meant.
        default: return CopyFailureReason::Other;
    }
}

}  // namespace win32

// Goes by the code, not the reason, so a refusal given another reason is still judged the same.
// These four codes are the ones ReasonFor gives as DiskFull or TooManyOpenFiles; a code added
// there for either belongs here too.
bool RanOutOfSharedResource(const CopyRefused& refused) noexcept {
    switch (refused.code) {
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_NOT_ENOUGH_QUOTA: return true;
        default: return false;
    }
}

}  // namespace namecopy::file_layer
