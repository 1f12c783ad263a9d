// What is learned of the volume a folder is on: the longest name it takes, and whether
// its disk pays for each seek.

#include "batch/win32/filesystem_facts.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "batch/file_layer.h"
#include "batch/win32/file_layer_win32.h"
#include "batch/win32/paths.h"

namespace namecopy::file_layer {
namespace win32 {

DWORD LongestNameIn(const std::wstring& folder) {
    const std::wstring full = FullPath(folder.empty() ? L"." : folder);
    std::wstring root(full.size() + 1, L'\0');
    DWORD longest = 0;
    if (!::GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size())) ||
        !::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &longest, nullptr, nullptr,
                                 0) ||
        longest == 0)
        return 255;
    return longest;
}

}  // namespace win32

bool RoomIsShortFor(const std::vector<std::string>&, const std::string&, std::uint64_t) {
    return false;
}

bool ClonesInto(const std::string&, const std::string&) {
    return false;  // the Windows copy writes every byte itself
}

bool SeeksAreSlow(const std::string& path) {
    // The volume that holds the folder, asked whether its disk has a seek penalty.
    std::wstring wide;
    if (win32::ToWide(path, wide) != ERROR_SUCCESS) return false;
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

}  // namespace namecopy::file_layer
