// The file layer on Windows. Paths are UTF-8 in the rest of the program and UTF-16
// here, for the wide API, which takes any name where the ANSI one would lose those
// outside the code page.

#include "batch/file_layer_win32.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "batch/file_layer.h"
#include "batch/in_out_error.h"
#include "batch/temporary_name.h"

namespace namecopy::file_layer {

struct SourceFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::uint64_t size = 0;  // when opened
    std::wstring path;       // as opened, for the copy
};

namespace win32 {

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
        default: return CopyFailureReason::Other;
    }
}

std::size_t FolderLength(std::wstring_view path) noexcept {
    const auto slash = path.find_last_of(L"\\/");
    if (slash != std::wstring_view::npos) return slash + 1;
    const bool drive =
        path.size() >= 2 && path[1] == L':' &&
        ((path[0] >= L'a' && path[0] <= L'z') || (path[0] >= L'A' && path[0] <= L'Z'));
    return drive ? 2 : 0;
}

}  // namespace win32

namespace {

// UTF-8 to UTF-16, strictly: bytes that are not UTF-8, or a NUL, would name some other
// file than the one meant, so they are refused instead of guessed at. Returns the code.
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

[[noreturn]] void Refuse(DWORD error) {
    throw CopyRefused{static_cast<int>(error), win32::ReasonFor(error)};
}

bool Exists(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

std::wstring WideTemporaryName() {
    const std::string name = HiddenTemporaryName();  // ASCII
    return std::wstring(name.begin(), name.end());
}

// What CopyFileExW tells of a copy under way: its bytes, after each chunk, to the
// caller; a stop asked for after a chunk, before the last, cancels it.
DWORD CALLBACK CopyProgress(LARGE_INTEGER totalSize, LARGE_INTEGER transferred, LARGE_INTEGER,
                            LARGE_INTEGER, DWORD, DWORD reason, HANDLE, HANDLE, LPVOID data) {
    if (reason != CALLBACK_CHUNK_FINISHED) return PROGRESS_CONTINUE;
    const CopyControl& control = *static_cast<const CopyControl*>(data);
    if (control.copied) control.copied(static_cast<std::uint64_t>(transferred.QuadPart));
    const bool finished = transferred.QuadPart >= totalSize.QuadPart;
    if (!finished && control.stopRequested && control.stopRequested()) return PROGRESS_CANCEL;
    return PROGRESS_CONTINUE;
}

void RemoveTemporary(const std::wstring& path) {
    // A read-only source gives a read-only copy, which cannot be deleted as it is.
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
}

}  // namespace

SourceFile::SourceFile(const std::string& path) : handle_(std::make_unique<Handle>()) {
    // No file has a NUL in its name; the box says so as it does for a missing folder.
    if (path.find('\0') != std::string::npos) throw EInOutError(ERROR_PATH_NOT_FOUND);
    if (const DWORD error = ToWide(path, handle_->path)) throw EInOutError(static_cast<int>(error));
    // Others may read the file while we hold it; none may write, rename or delete it.
    const HANDLE file = ::CreateFileW(handle_->path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

// Each copy names its folder by its path: the batch holds nothing open here.
struct TargetFolders::Held {};

TargetFolders::TargetFolders() : held_(std::make_unique<Held>()) {}
TargetFolders::~TargetFolders() = default;

void CopyWithoutOverwrite(SourceFile& source, const std::string& destination, TargetFolders&,
                          const CopyControl& control) {
    // A NUL cuts the folder text short: no name is refused there, the text is.
    if (destination.find('\0') != std::string::npos)
        throw CopyRefused{ERROR_INVALID_NAME, CopyFailureReason::Other};
    std::wstring target;
    if (const DWORD error = ToWide(destination, target)) Refuse(error);

    // The copy is made whole under a temporary name beside the target, then renamed to
    // it; the rename refuses a target that exists, even one that appeared meanwhile.
    const std::wstring folder = target.substr(0, win32::FolderLength(target));
    std::wstring temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = folder + WideTemporaryName();
        if (::CopyFileExW(source.handle().path.c_str(), temporary.c_str(), CopyProgress,
                          const_cast<CopyControl*>(&control), nullptr, COPY_FILE_FAIL_IF_EXISTS))
            break;
        const DWORD error = ::GetLastError();
        if (error == ERROR_REQUEST_ABORTED) {  // our progress routine cancelled it
            RemoveTemporary(temporary);
            throw CopyStopped{};
        }
        if (Exists(error) && attempt < 16) continue;     // someone else's file: another name
        if (!Exists(error)) RemoveTemporary(temporary);  // whatever the failed copy left
        Refuse(error);
    }
    if (control.publishing) {
        try {
            control.publishing();
        } catch (...) {
            RemoveTemporary(temporary);
            throw;
        }
    }
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), 0)) {
        const DWORD error = ::GetLastError();
        RemoveTemporary(temporary);
        Refuse(error);
    }
}

bool RanOutOfSharedResource(const CopyRefused& refused) noexcept {
    switch (refused.code) {
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_NOT_ENOUGH_QUOTA: return true;
        default: return false;
    }
}

bool SeeksAreSlow(const std::string& path) {
    // The volume that holds the folder, asked whether its disk has a seek penalty.
    std::wstring wide;
    if (ToWide(path, wide) != ERROR_SUCCESS) return false;
    wide.resize(win32::FolderLength(wide));
    if (wide.empty()) wide = L".";
    wchar_t full[MAX_PATH];
    wchar_t mount[MAX_PATH];
    if (!::GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr) ||
        !::GetVolumePathNameW(full, mount, MAX_PATH))
        return false;
    wchar_t volume[64];
    if (!::GetVolumeNameForVolumeMountPointW(mount, volume, 64)) return false;
    std::wstring device = volume;  // the device is the volume name without its final separator
    if (!device.empty() && device.back() == L'\\') device.pop_back();
    const HANDLE handle = ::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
    DWORD size = 0;
    const bool known = ::DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                         &penalty, sizeof penalty, &size, nullptr) &&
                       size >= sizeof penalty;
    ::CloseHandle(handle);
    return known && penalty.IncursSeekPenalty;
}

std::size_t CoresForThisProgram() noexcept {
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0)
        return std::max(1u, std::thread::hardware_concurrency());
    std::size_t cores = 0;
    for (; process != 0; process &= process - 1) ++cores;
    return cores;
}

namespace {

// Windows 7 has no waits on an address: sleepers wait on a condition variable of their
// number's bucket, and look at the number under its lock, which a waker takes after the
// change, so that a wake-up is never lost.
struct SleepBucket {
    std::mutex mutex;
    std::condition_variable wake;
};

SleepBucket& BucketOf(const void* number) {
    static SleepBucket buckets[64];
    return buckets[(reinterpret_cast<std::uintptr_t>(number) >> 6) % 64];
}

}  // namespace

void SleepWhile(const std::atomic<std::uint32_t>& number, std::uint32_t seen) {
    SleepBucket& bucket = BucketOf(&number);
    std::unique_lock lock(bucket.mutex);
    bucket.wake.wait(lock, [&] { return number.load(std::memory_order_seq_cst) != seen; });
}

void WakeAll(std::atomic<std::uint32_t>& number) {
    SleepBucket& bucket = BucketOf(&number);
    { const std::lock_guard lock(bucket.mutex); }
    bucket.wake.notify_all();
}

// The temporaries of copies ended midway stay: nothing here tells them from those of
// copies under way.
void RemoveStaleTemporaries(const std::string&) {}

// Windows sets removable disks for quick removal unless the user chose otherwise: it
// writes them through, so that a copy is on the disk once its handle is closed.
bool OnRemovableDisk(const std::string&) { return false; }

void WaitUntilOnDisk(const std::string&) {}

std::string_view FileNameOf(std::string_view path) noexcept {
    const auto slash = path.find_last_of("\\/");
    if (slash != std::string_view::npos) return path.substr(slash + 1);
    const bool drive = path.size() >= 2 && path[1] == ':';
    return drive ? path.substr(2) : path;
}

}  // namespace namecopy::file_layer
