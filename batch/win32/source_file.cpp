// The source, held open from before its name is derived until after its copy: others
// may read it meanwhile; none may write, rename or delete it.

#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "batch/file_layer.h"
#include "batch/in_out_error.h"
#include "batch/win32/file_layer_win32.h"
#include "batch/win32/paths.h"
#include "batch/win32/source_handle.h"

namespace namecopy::file_layer {

SourceFile::SourceFile(const std::string& path) : handle_(std::make_unique<Handle>()) {
    // No file has a NUL in its name; the box says so as it does for a missing folder.
    if (path.find('\0') != std::string::npos) throw EInOutError(ERROR_PATH_NOT_FOUND);
    std::wstring wide;
    if (const DWORD error = win32::ToWide(path, wide)) throw EInOutError(static_cast<int>(error));
    const HANDLE file =
        ::CreateFileW(win32::ForWideCalls(wide).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw EInOutError(static_cast<int>(::GetLastError()));
    // Folders fail to open above; pipes, consoles and devices cannot be copied as files.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        throw EInOutError(ERROR_ACCESS_DENIED);
    }
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file, &size)) handle_->size = static_cast<std::uint64_t>(size.QuadPart);
    handle_->file = file;
}

std::uint64_t SourceFile::Size() const noexcept { return handle_->size; }

SourceFile::~SourceFile() {
    if (handle_->file != INVALID_HANDLE_VALUE) ::CloseHandle(handle_->file);
}

void SourceFile::Close() {
    const HANDLE file = std::exchange(handle_->file, INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE && !::CloseHandle(file))
        throw EInOutError(static_cast<int>(::GetLastError()));
}

}  // namespace namecopy::file_layer
