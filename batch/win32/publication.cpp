// A copy written whole under a hidden temporary name beside its target, held open
// until it is renamed to its name without replacing anything.

#include "batch/win32/publication.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "batch/file_layer.h"
#include "batch/temporary_name.h"
#include "batch/win32/content.h"
#include "batch/win32/file_layer_win32.h"
#include "batch/win32/paths.h"
#include "batch/win32/refusal.h"
#include "batch/win32/source_handle.h"
#include "batch/win32/unique_handle.h"

namespace namecopy::file_layer::win32 {
namespace {

std::wstring WideTemporaryName() {
    const std::string name = HiddenTemporaryName();  // ASCII
    return std::wstring(name.begin(), name.end());
}

// Gives the open temporary the target's name, refusing a name that is taken, even one
// that appeared meanwhile. Returns the code of the refusal, or 0.
DWORD RenameWithoutReplacing(HANDLE temporary, const std::wstring& target) {
    const std::wstring name = KernelPath(target);
    const std::size_t bytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes);
    auto* const info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    if (!info) return ERROR_OUTOFMEMORY;
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::copy(name.begin(), name.end(), info->FileName);
    if (::SetFileInformationByHandle(temporary, FileRenameInfo, info,
                                     static_cast<DWORD>(buffer.size())))
        return ERROR_SUCCESS;
    return ::GetLastError();
}

}  // namespace

void DeleteThrough(HANDLE file) {
    SetAttributes(file, FILE_ATTRIBUTE_NORMAL);
    FILE_DISPOSITION_INFO dispose{TRUE};
    ::SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
}

void CopyThroughTemporary(SourceFile& source, const std::wstring& folder,
                          const std::wstring& target, const CopyControl& control) {
    const HANDLE from = source.handle().file;
    // Its times and attributes only: under Wine the whole of what a handle tells costs
    // more than a small copy's other calls together.
    FILE_BASIC_INFO about{};
    if (!::GetFileInformationByHandleEx(from, FileBasicInfo, &about, sizeof about))
        Refuse(::GetLastError());
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; created == INVALID_HANDLE_VALUE; ++attempt) {
        created = ::CreateFileW(ForWideCalls(folder + WideTemporaryName()).c_str(),
                                GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (created != INVALID_HANDLE_VALUE) break;
        const DWORD error = ::GetLastError();
        if (!SaysTaken(error) || attempt >= 16) Refuse(error);  // else someone else's: another name
    }
    const UniqueHandle temporary(created);
    bool published = false;
    try {
        if (const DWORD error = CopyContent(from, temporary.get(), source.Size(), control))
            Refuse(error);
        if (!SetTimesOf(temporary.get(), about)) Refuse(::GetLastError());
        if (control.publishing) control.publishing();
        // As Windows copies them; "hidden" only where the source has it. Best effort, as
        // the system's copy treats them: a disk or share that stores no DOS attributes
        // (FAT through FUSE under Wine, some network shares) still gets the copy.
        constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        const DWORD kept = about.FileAttributes & kKept;
        // Read-only last: Wine keeps the others in an extended attribute of the file,
        // which a user who is not root cannot write once the file is read-only.
        if (const DWORD writable = kept & ~DWORD{FILE_ATTRIBUTE_READONLY}; writable != kept)
            SetAttributes(temporary.get(), writable ? writable : FILE_ATTRIBUTE_NORMAL);
        const bool attributesKept =
            SetAttributes(temporary.get(), kept ? kept : FILE_ATTRIBUTE_NORMAL);
        if (const DWORD error = RenameWithoutReplacing(temporary.get(), target)) Refuse(error);
        published = true;
        // FAT through FUSE, the disk that stores no attributes under Wine, gives the
        // renamed file the time of the rename: the time is given again.
        if (!attributesKept) SetTimesOf(temporary.get(), about);
    } catch (...) {
        if (!published) DeleteThrough(temporary.get());
        throw;
    }
}

}  // namespace namecopy::file_layer::win32
