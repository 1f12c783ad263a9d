// The Windows file layer onto a drive that is a FAT32, exFAT or NTFS disk: run by
// onto_a_drive.sh, which mounts the disk, links it in the Wine prefix as a drive and
// names it in NAMECOPY_TEST_DRIVE ("P:\"), its kind in NAMECOPY_TEST_DISK.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/copy_batch.h"
#include "batch/file_layer.h"
#include "batch_recorder.h"
#include "temp_folder.h"

namespace namecopy {
namespace {

using testing_support::BatchRecorder;
using testing_support::PathOf;
using testing_support::ReadFile;
using testing_support::SomeBytes;
using testing_support::TempFolder;

std::string Environment(const char* name) {
    const char* const value = std::getenv(name);
    return value ? value : "";
}

// 17 May 2020, 10:20:30 UTC: whole even seconds, which FAT keeps exactly.
constexpr ULONGLONG kSourceTime = 132342588300000000ull;

FILETIME TimeOf(ULONGLONG ticks) {
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

void SetLastWriteTime(const std::string& path, ULONGLONG ticks) {
    const HANDLE file = ::CreateFileW(PathOf(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
    const FILETIME time = TimeOf(ticks);
    EXPECT_TRUE(::SetFileTime(file, nullptr, &time, &time)) << ::GetLastError();
    ::CloseHandle(file);
}

// The last write time of `path` in 100 ns ticks, 0 when it cannot be read.
ULONGLONG LastWriteTimeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(PathOf(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
           data.ftLastWriteTime.dwLowDateTime;
}

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(PathOf(folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        names.push_back(testing_support::TextOf(name));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

class OntoADrive : public testing::Test {
protected:
    void SetUp() override {
        if (drive.empty()) GTEST_SKIP() << "run by onto_a_drive.sh, with the drive it links";
        target = drive + "batch-" + std::to_string(::GetCurrentProcessId()) + "\\";
        ASSERT_TRUE(::CreateDirectoryW(PathOf(target).c_str(), nullptr)) << ::GetLastError();
    }

    const std::string drive = Environment("NAMECOPY_TEST_DRIVE");
    const std::string disk = Environment("NAMECOPY_TEST_DISK");
    std::string target;
    TempFolder in;
    BatchRecorder batch;
};

// Attributes are best effort there, as the system's copy treats them: a disk that
// cannot store them (FAT through FUSE under Wine) still gets every copy, with its
// source's time, and nothing beside it.
TEST_F(OntoADrive, EveryCopyIsMadeWithItsSourcesTimeAndNothingBeside) {
    const std::vector<std::string> contents = {"small", SomeBytes(3 << 20), ""};
    std::vector<std::string> sources;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        sources.push_back(in.Write("a!xDisk_" + std::to_string(i) + ".tif", contents[i]));
        SetLastWriteTime(sources.back(), kSourceTime);
    }
    // A read-only source too: where the disk keeps no such mark, the copy is made without.
    ::SetFileAttributesW(PathOf(sources[0]).c_str(), FILE_ATTRIBUTE_READONLY);

    batch.Run(sources, "K5", target);
    ::SetFileAttributesW(PathOf(sources[0]).c_str(), FILE_ATTRIBUTE_NORMAL);

    for (const CopyFailure& failure : batch.failures)
        ADD_FAILURE() << disk << ": " << failure.destination << " not copied, code "
                      << failure.code;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const std::string copy = target + "Disk_K5_" + std::to_string(i) + ".jpg";
        expected.push_back("Disk_K5_" + std::to_string(i) + ".jpg");
        const std::string copied = ReadFile(copy);
        EXPECT_TRUE(copied == contents[i]) << disk << ": " << copy << " holds " << copied.size()
                                           << " bytes, its source " << contents[i].size();
        const ULONGLONG time = LastWriteTimeOf(copy);
        // FAT keeps times to 2 seconds.
        EXPECT_LE((time > kSourceTime ? time - kSourceTime : kSourceTime - time), 20000000ull)
            << disk << ": " << copy << " has the time " << time << ", its source " << kSourceTime;
        ::SetFileAttributesW(PathOf(copy).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    EXPECT_EQ(NamesIn(target), expected) << disk;

    // Never over what stands there.
    batch.failures.clear();
    batch.Run({in.Write("b!xDisk_1.tif", "another")}, "K5", target);
    ASSERT_EQ(batch.failures.size(), 1u) << disk;
    EXPECT_EQ(batch.failures[0].reason, CopyFailureReason::TargetExists) << disk;
    EXPECT_TRUE(ReadFile(target + "Disk_K5_1.jpg") == contents[1]) << disk << ": replaced";
}

}  // namespace
}  // namespace namecopy
