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
#include <vector>

#include "batch/early_look.h"
#include "batch/file_layer.h"
#include "batch/in_out_error.h"
#include "batch/temporary_name.h"

namespace namecopy::file_layer {

struct SourceFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::uint64_t size = 0;  // when opened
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

// Ours: ".namecopy-" and 16 hex digits, ".tmp"; another program's file is never touched.
bool IsOurTemporaryName(std::wstring_view name) {
    constexpr std::wstring_view kStart = L".namecopy-", kEnd = L".tmp";
    if (name.size() != kStart.size() + 16 + kEnd.size() ||
        name.substr(0, kStart.size()) != kStart || name.substr(name.size() - kEnd.size()) != kEnd)
        return false;
    return name.substr(kStart.size(), 16).find_first_not_of(L"0123456789abcdef") ==
           std::wstring_view::npos;
}

// A handle closed when it goes.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
    ~UniqueHandle() {
        if (*this) ::CloseHandle(handle_);
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

bool SetBasicInfo(HANDLE file, DWORD attributes, const FILETIME* lastWrite = nullptr) {
    FILE_BASIC_INFO info{};  // a time of 0 is left as it is
    if (lastWrite) {
        info.LastWriteTime.LowPart = lastWrite->dwLowDateTime;
        info.LastWriteTime.HighPart = static_cast<LONG>(lastWrite->dwHighDateTime);
    }
    info.FileAttributes = attributes;  // 0 leaves them as they are
    return ::SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info) != FALSE;
}

// Removes a file through a handle that has DELETE access; a read-only file is made
// writable first, as it cannot be deleted as it is.
void DeleteThrough(HANDLE file) {
    SetBasicInfo(file, FILE_ATTRIBUTE_NORMAL);
    FILE_DISPOSITION_INFO dispose{TRUE};
    ::SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
}

// The path as the kernel names it, for a rename through a handle.
std::wstring KernelPath(const std::wstring& path) {
    std::wstring full = win32::FullPath(path);
    if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0)
        return L"\\??\\" + full.substr(4);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
    return L"\\??\\" + full;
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

// The longest name a component of a path on the volume of `folder` may have; 255 when
// it cannot be told.
DWORD LongestNameIn(const std::wstring& folder) {
    const std::wstring full = win32::FullPath(folder.empty() ? L"." : folder);
    std::wstring root(full.size() + 1, L'\0');
    DWORD longest = 0;
    if (!::GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size())) ||
        !::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &longest, nullptr, nullptr,
                                 0) ||
        longest == 0)
        return 255;
    return longest;
}

// Our own temporaries that a program left in `folder` when it was ended during a copy.
// A copy under way holds its temporary open without sharing it, so what opens here for
// deleting is no longer anybody's.
void RemoveStaleTemporaries(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        ::FindFirstFileExW(win32::ForWideCalls(folder + L".namecopy-*.tmp").c_str(),
                           FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!IsOurTemporaryName(found.cFileName) ||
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
        const UniqueHandle stale(opened);
        if (stale) DeleteThrough(stale.get());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// Copies the content in chunks, telling the bytes after each; a stop asked for after a
// chunk, before the last, ends it with CopyStopped. Returns the code of a failure, or 0.
constexpr DWORD kChunk = 1 << 20;

DWORD CopyContent(HANDLE from, HANDLE to, std::uint64_t size, const CopyControl& control) {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(from, start, nullptr, FILE_BEGIN)) return ::GetLastError();
    const std::unique_ptr<char[]> buffer(new char[kChunk]);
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

}  // namespace

namespace win32 {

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

}  // namespace win32

SourceFile::SourceFile(const std::string& path) : handle_(std::make_unique<Handle>()) {
    // No file has a NUL in its name; the box says so as it does for a missing folder.
    if (path.find('\0') != std::string::npos) throw EInOutError(ERROR_PATH_NOT_FOUND);
    std::wstring wide;
    if (const DWORD error = ToWide(path, wide)) throw EInOutError(static_cast<int>(error));
    // Others may read the file while we hold it; none may write, rename or delete it.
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

namespace {

// The copy made whole under a hidden temporary name beside the target, held open until
// it is renamed to the target; whatever ends it early, the temporary goes.
void CopyThroughTemporary(SourceFile& source, const std::wstring& folder,
                          const std::wstring& target, const CopyControl& control) {
    const HANDLE from = source.handle().file;
    BY_HANDLE_FILE_INFORMATION about{};
    if (!::GetFileInformationByHandle(from, &about)) Refuse(::GetLastError());
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; created == INVALID_HANDLE_VALUE; ++attempt) {
        created = ::CreateFileW(win32::ForWideCalls(folder + WideTemporaryName()).c_str(),
                                GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (created != INVALID_HANDLE_VALUE) break;
        const DWORD error = ::GetLastError();
        if (!Exists(error) || attempt >= 16) Refuse(error);  // else someone else's: another name
    }
    const UniqueHandle temporary(created);
    bool published = false;
    try {
        if (const DWORD error = CopyContent(from, temporary.get(), source.Size(), control))
            Refuse(error);
        if (!SetBasicInfo(temporary.get(), 0, &about.ftLastWriteTime)) Refuse(::GetLastError());
        if (control.publishing) control.publishing();
        // As Windows copies them; "hidden" only where the source has it.
        constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        const DWORD kept = about.dwFileAttributes & kKept;
        if (!SetBasicInfo(temporary.get(), kept ? kept : FILE_ATTRIBUTE_NORMAL))
            Refuse(::GetLastError());
        if (const DWORD error = RenameWithoutReplacing(temporary.get(), target)) Refuse(error);
        published = true;
    } catch (...) {
        if (!published) DeleteThrough(temporary.get());
        throw;
    }
}

}  // namespace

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
    const std::wstring folder = target.substr(0, win32::FolderLength(target));

    // A name longer than the disk takes is refused before anything is written: the
    // rename would refuse it at the end, with whatever code the filesystem gives (Wine:
    // "not found" or "not implemented"). No writable filesystem takes fewer than 255.
    if (const std::size_t name = target.size() - folder.size();
        name > 255 && name > LongestNameIn(folder))
        Refuse(ERROR_FILENAME_EXCED_RANGE);
    const std::wstring targetPath = win32::ForWideCalls(target);
    // The rename is what refuses a name that is taken.
    CopyAfterAnEarlyLook(
        source.Size(), ERROR_ALREADY_EXISTS, control,
        [&] { return ::GetFileAttributesW(targetPath.c_str()) != INVALID_FILE_ATTRIBUTES; },
        [&] { CopyThroughTemporary(source, folder, target, control); });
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
    const std::wstring full = win32::FullPath(wide);
    std::wstring mount(full.size() + 1, L'\0');  // the volume's root is never longer
    if (!::GetVolumePathNameW(full.c_str(), mount.data(), static_cast<DWORD>(mount.size())))
        return false;
    wchar_t volume[64];
    if (!::GetVolumeNameForVolumeMountPointW(mount.c_str(), volume, 64)) return false;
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

void RemoveStaleTemporaries(const std::string& path) {
    std::wstring wide;
    if (path.find('\0') != std::string::npos || ToWide(path, wide) != 0) return;
    RemoveStaleTemporaries(wide.substr(0, win32::FolderLength(wide)));
}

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
