// The bytes of a copy, in chunks that tell the progress and hear a stop, and the
// source's time and attributes.

#include "batch/win32/content.h"

#include <windows.h>

#include <cstdint>
#include <memory>

#include "batch/file_layer.h"

namespace namecopy::file_layer::win32 {

// Wine's system copy tells no progress: the copy is made here, a chunk at a time.
constexpr DWORD kChunk = 1 << 20;

DWORD CopyContent(HANDLE from, HANDLE to, std::uint64_t size, const CopyControl& control) {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(from, start, nullptr, FILE_BEGIN)) return ::GetLastError();
    // One buffer for each copier, for all its copies: under Wine a buffer this large
    // allocated and freed for each copy cost more than a small copy's calls together.
    thread_local const std::unique_ptr<char[]> buffer(new char[kChunk]);
    std::uint64_t copied = 0;
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(from, buffer.get(), kChunk, &read, nullptr)) return ::GetLastError();
        if (read == 0) return ERROR_SUCCESS;
        for (DWORD written = 0; written < read;) {
            DWORD now = 0;
            if (!::WriteFile(to, buffer.get() + written, read - written, &now, nullptr))
                return ::GetLastError();
            written += now;
        }
        copied += read;
        if (control.copied) control.copied(copied);
        if (copied < size && control.stopRequested && control.stopRequested()) throw CopyStopped{};
    }
}

bool SetAttributes(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO info{};  // a time of 0 is left as it is
    info.FileAttributes = attributes;
    return ::SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info) != FALSE;
}

bool SetTimesOf(HANDLE file, const FILE_BASIC_INFO& source) {
    FILE_BASIC_INFO info{};  // attributes of 0 are left as they are
    info.LastWriteTime = source.LastWriteTime;
    info.LastAccessTime = source.LastAccessTime;
    return ::SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info) != FALSE;
}

}  // namespace namecopy::file_layer::win32
