// The hidden temporaries that copies ended midway (a program ended during a copy) left
// in a target folder, removed by a later batch.

#include <windows.h>

#include <string>
#include <string_view>

#include "batch/file_layer.h"
#include "batch/temporary_name.h"
#include "batch/win32/file_layer_win32.h"
#include "batch/win32/paths.h"
#include "batch/win32/publication.h"
#include "batch/win32/unique_handle.h"

namespace namecopy::file_layer {
namespace {

// The name as the recogniser takes it, or nothing for one outside ASCII, which is never
// ours.
std::string AsciiName(std::wstring_view name) {
    std::string ascii;
    for (const wchar_t c : name) {
        if (c >= 0x80) return {};
        ascii += static_cast<char>(c);
    }
    return ascii;
}

// A copy under way holds its temporary open without sharing it, so what opens here for
// deleting is no longer anybody's.
void RemoveStaleTemporariesIn(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        ::FindFirstFileExW(win32::ForWideCalls(folder + L".namecopy-*.tmp").c_str(),
                           FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!IsHiddenTemporaryName(AsciiName(found.cFileName)) ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        const std::wstring path = win32::ForWideCalls(folder + found.cFileName);
        const auto openForDeleting = [&path] {
            return ::CreateFileW(path.c_str(), DELETE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        };
        HANDLE opened = openForDeleting();
        // A temporary takes its source's attributes just before its rename, so one left
        // read-only is a copy ended there; Wine (as Unix does for a user's file without
        // write permission) refuses to open it for deleting until it is made writable.
        if (opened == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED &&
            (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) &&
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN))
            opened = openForDeleting();
        const win32::UniqueHandle stale(opened);
        if (stale) win32::DeleteThrough(stale.get());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

}  // namespace

void RemoveStaleTemporaries(const std::string& path) {
    std::wstring wide;
    if (path.find('\0') != std::string::npos || win32::ToWide(path, wide) != 0) return;
    RemoveStaleTemporariesIn(wide.substr(0, win32::FolderLength(wide)));
}

}  // namespace namecopy::file_layer
