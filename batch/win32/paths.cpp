// Paths as the wide calls take them: UTF-16, and past the plain limit the
// extended-length form. Paths are UTF-8 in the rest of the program.

#include "batch/win32/paths.h"

#include <windows.h>

#include <climits>
#include <string>
#include <string_view>

#include "batch/file_layer.h"
#include "batch/win32/file_layer_win32.h"

namespace namecopy::file_layer {
namespace win32 {

DWORD ToWide(std::string_view text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) return ERROR_SUCCESS;
    if (text.find('\0') != std::string_view::npos) return ERROR_INVALID_NAME;
    if (text.size() > INT_MAX) return ERROR_FILENAME_EXCED_RANGE;
    const int size = static_cast<int>(text.size());
    const int length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length == 0) return ::GetLastError();
    wide.resize(static_cast<std::size_t>(length));
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return ERROR_SUCCESS;
}

std::size_t FolderLength(std::wstring_view path) noexcept {
    const auto slash = path.find_last_of(L"\\/");
    if (slash != std::wstring_view::npos) return slash + 1;
    const bool drive =
        path.size() >= 2 && path[1] == L':' &&
        ((path[0] >= L'a' && path[0] <= L'z') || (path[0] >= L'A' && path[0] <= L'Z'));
    return drive ? 2 : 0;
}

bool ColonPastTheDrive(std::wstring_view path) noexcept {
    const auto letter = [](wchar_t c) {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    };
    std::size_t drive = std::wstring_view::npos;  // where the drive's colon may stand
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) {
        if (path.size() > 5 && letter(path[4])) drive = 5;
    } else if (path.size() > 1 && letter(path[0])) {
        drive = 1;
    }
    for (std::size_t colon = path.find(L':'); colon != std::wstring_view::npos;
         colon = path.find(L':', colon + 1))
        if (colon != drive) return true;
    return false;
}

std::wstring FullPath(const std::wstring& path) {
    // Asked for its length first, then for the path: a buffer of any fixed size can be
    // too small for a long path.
    std::wstring full(::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
    for (;;) {
        if (full.empty()) return path;
        const DWORD length =
            ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return path;
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);  // it grew meanwhile (the current folder changed)
    }
}

std::wstring ForWideCalls(const std::wstring& path) {
    // Past this length a folder (and so a file in it) is out of reach of the plain form.
    constexpr std::size_t kPlainLimit = MAX_PATH - 12;
    if (path.size() < kPlainLimit || path.rfind(L"\\\\?\\", 0) == 0) return path;
    const std::wstring full = FullPath(path);
    if (full.size() < kPlainLimit || full.rfind(L"\\\\?\\", 0) == 0 ||
        full.rfind(L"\\\\.\\", 0) == 0)
        return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring KernelPath(const std::wstring& path) {
    std::wstring full = FullPath(path);
    if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0)
        return L"\\??\\" + full.substr(4);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
    return L"\\??\\" + full;
}

}  // namespace win32

std::string_view FileNameOf(std::string_view path) noexcept {
    const auto slash = path.find_last_of("\\/");
    if (slash != std::string_view::npos) return path.substr(slash + 1);
    const bool drive = path.size() >= 2 && path[1] == ':';
    return drive ? path.substr(2) : path;
}

}  // namespace namecopy::file_layer
