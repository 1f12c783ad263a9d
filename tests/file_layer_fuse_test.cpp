// The POSIX file layer onto the filesystems of USB sticks and card readers (FAT32,
// exFAT) and of Windows disks (NTFS), through their FUSE drivers: none has both
// no-replace renames and hard links, and FAT and exFAT refuse names and sizes that
// Linux filesystems take.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/msdos_fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/copy_batch.h"
#include "batch/file_layer.h"
#include "batch_recorder.h"
#include "copies_in_pieces.h"
#include "fuse_disk.h"
#include "somebodys_files.h"
#include "temp_folder.h"

namespace namecopy {
namespace {

using testing_support::BatchRecorder;
using testing_support::CopiesInPiecesInto;
using testing_support::DiskKind;
using testing_support::FuseDisk;
using testing_support::ReadFile;
using testing_support::SomeBytes;
using testing_support::TempFolder;
using testing_support::ThreadsOfThisProcess;
namespace fs = std::filesystem;

class OntoAFuseDisk : public testing::TestWithParam<DiskKind> {
protected:
    void SetUp() override {
        if (!disk.mounted()) GTEST_SKIP() << NameOf(GetParam()) << ": " << disk.whyNot();
        target = disk.Text() + "b/";
        ASSERT_TRUE(fs::create_directory(target));
    }

    std::vector<std::string> Left() const { return Left(target); }
    static std::vector<std::string> Left(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder in;
    FuseDisk disk{GetParam(), 64};
    std::string target;
    BatchRecorder batch;
};

// A large source on a disk whose sources are watched between chunks (FAT, exFAT and NTFS
// through FUSE, shares) is copied one range after the other, the watching its own, into a
// folder where copies from elsewhere are made in pieces on several threads.
TEST_P(OntoAFuseDisk, ALargeSourceThereIsCopiedOneRangeAfterTheOther) {
    TempFolder out;
    if (!CopiesInPiecesInto(out.path().string()))
        GTEST_SKIP() << "copies here are made one range after the other";
    const std::string content = SomeBytes(20 << 20, 3);
    const std::string source = disk.Text() + "a!xLarge_1.tif";
    { std::ofstream(source, std::ios::binary) << content; }
    const std::size_t threadsBefore = ThreadsOfThisProcess();
    std::size_t threadsSeen = 0;
    file_layer::CopyControl control;
    control.coresFree = 4;
    control.copied = [&](std::uint64_t) {
        threadsSeen = std::max(threadsSeen, ThreadsOfThisProcess());
    };
    file_layer::TargetFolders folders;
    file_layer::SourceFile file(source);
    const std::string copy = (out.path() / "Large.jpg").string();
    file_layer::CopyWithoutOverwrite(file, copy, folders, control);
    EXPECT_TRUE(ReadFile(copy) == content);
    EXPECT_EQ(threadsSeen, threadsBefore);
}

TEST_P(OntoAFuseDisk, EveryFileIsCopiedAndNoneOverwritten) {
    const std::string large = SomeBytes(3 << 20);
    const std::vector<std::string> sources = {
        in.Write("a!xSmall_1.tif", "small"), in.Write("b!xLarge_1.tif", large),
        in.Write("c!xEmpty_1.tif", ""), in.Write("d!xTaken_1.tif", "ours"),
        in.Write("e!xTaken_1.tif", SomeBytes(200000))};
    std::ofstream(target + "Taken_K5_1.jpg") << "theirs";

    batch.Run(sources, "K5", target);

    EXPECT_EQ(ReadFile(target + "Small_K5_1.jpg"), "small");
    EXPECT_TRUE(ReadFile(target + "Large_K5_1.jpg") == large);
    EXPECT_EQ(ReadFile(target + "Empty_K5_1.jpg"), "");
    EXPECT_EQ(ReadFile(target + "Taken_K5_1.jpg"), "theirs");
    ASSERT_EQ(batch.failures.size(), 2u);
    for (const CopyFailure& failure : batch.failures) {
        EXPECT_EQ(failure.reason, CopyFailureReason::TargetExists) << failure.source;
        EXPECT_EQ(failure.code, EEXIST);
    }
    EXPECT_EQ(Left(), (std::vector<std::string>{"Empty_K5_1.jpg", "Large_K5_1.jpg",
                                                "Small_K5_1.jpg", "Taken_K5_1.jpg"}));
}

// Every size a copy can be written in: one write, around the mark a copy written under
// its name bears until it is whole, the disk's sector, a page, a chunk. fusefat loses a
// second write into a sector that a file shorter than it holds.
TEST_P(OntoAFuseDisk, EverySizeIsCopiedWhole) {
    const std::size_t sizes[] = {1,    29,   30,   31,    100,   511,    512,          513,
                                 4095, 4096, 4097, 65535, 65537, 131073, (8 << 20) + 1};
    std::vector<std::string> sources;
    for (const std::size_t size : sizes)
        sources.push_back(in.Write(std::to_string(size) + "!xSize_" + std::to_string(size) + ".tif",
                                   SomeBytes(size, static_cast<unsigned>(size))));
    for (const std::size_t copiesAtOnce : {1u, 4u}) {
        const std::string folder = target + std::to_string(copiesAtOnce) + "/";
        ASSERT_TRUE(fs::create_directory(folder));
        CopyBatch(sources, "K5", folder, batch.events, copiesAtOnce);
        EXPECT_TRUE(batch.failures.empty()) << batch.failures.size() << " copies not made";
        for (const std::size_t size : sizes)
            EXPECT_TRUE(ReadFile(folder + "Size_K5_" + std::to_string(size) + ".jpg") ==
                        SomeBytes(size, static_cast<unsigned>(size)))
                << "a copy of " << size << " bytes, " << copiesAtOnce << " at once, differs";
    }
}

TEST_P(OntoAFuseDisk, ANameTheDiskRefusesIsReportedAsSuch) {
    // Names a Linux source can carry and FAT and exFAT cannot store (ntfs-3g stores
    // them as Linux does), and bytes that are not UTF-8, which no such disk stores.
    std::vector<std::string> names = {"Not\xFFutf8"};
    if (GetParam() != DiskKind::Ntfs)
        names.insert(names.end(), {"Co:lon", "Que?ry", "St*ar", "Qu\"ote", "Le<ss", "Gre>ater",
                                   "Pi|pe", "Back\\slash", "New\nline"});
    std::vector<std::string> sources;
    for (const std::string& name : names) sources.push_back(in.Write("a!x" + name + "_1.tif", "1"));
    sources.push_back(in.Write("z!xFine_1.tif", "fine"));

    batch.Run(sources, "K5", target);

    ASSERT_EQ(batch.failures.size(), names.size());
    for (const CopyFailure& failure : batch.failures)
        EXPECT_EQ(failure.reason, CopyFailureReason::NameNotAllowed)
            << failure.destination << " code " << failure.code;
    EXPECT_EQ(Left(), std::vector<std::string>{"Fine_K5_1.jpg"});
}

TEST_P(OntoAFuseDisk, AStopDuringALargeCopyLeavesNothing) {
    const std::vector<std::string> sources = {in.Write("a!xLarge_1.tif", SomeBytes(20 << 20)),
                                              in.Write("b!xNext_1.tif", "next")};
    bool copying = false;
    batch.events.progress = [&](const BatchProgress& progress) {
        copying = copying || progress.bytesDone > 0;
    };
    batch.events.stopRequested = [&] { return copying; };

    batch.Run(sources, "K5", target);

    EXPECT_TRUE(batch.failures.empty());
    EXPECT_TRUE(Left().empty());
}

// The copy has its source's modification time, to what the disk keeps: FAT's 2 seconds,
// whole seconds through exfat-fuse (exFAT itself keeps 10 milliseconds), NTFS's 100
// nanoseconds.
TEST_P(OntoAFuseDisk, ACopyKeepsItsSourcesModificationTime) {
    const std::string source = in.Write("a!xTime_1.tif", "time");
    const timespec past[2] = {{1000000001, 123456789}, {981173107, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), past, 0), 0);

    batch.Run({source}, "K5", target);

    // Asked of the disk itself: an SMB client shows the time of the last write from its
    // cache for a second after the close.
    struct statx copy {};
    ASSERT_EQ(::statx(AT_FDCWD, (target + "Time_K5_1.jpg").c_str(), AT_STATX_FORCE_SYNC,
                      STATX_MTIME, &copy),
              0);
    const std::int64_t resolution = GetParam() == DiskKind::Fat32   ? 2'000'000'000
                                    : GetParam() == DiskKind::ExFat ? 1'000'000'000
                                                                    : 100;
    const auto nanoseconds = [](const auto& time) {
        return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
    };
    const std::int64_t off = nanoseconds(copy.stx_mtime) - nanoseconds(past[1]);
    EXPECT_LT(off < 0 ? -off : off, resolution) << "off by " << off << " ns";
}

// A source here truncated or grown while it is copied is refused. FAT's drivers change
// neither its change time nor its modification time for that: its size is what tells.
TEST_P(OntoAFuseDisk, ASourceThereTruncatedOrGrownDuringItsCopyIsRefused) {
    for (const bool grown : {false, true}) {
        const std::string source = target + (grown ? "a!xGrown_1.tif" : "a!xTruncated_1.tif");
        std::ofstream(source, std::ios::binary) << SomeBytes(20 << 20);
        TempFolder out;
        BatchRecorder recorder;
        bool changed = false;
        // Written by another thread, as another program would: where the copy holds a
        // read lease on the source, the writer's open waits until the copy lets go.
        // The copy goes on once the change is made, or once the writer waits for the lease.
        std::thread writer;
        std::atomic<bool> written{false};
        // Our own lease: a server (Samba) may hold leases of its own on the files it shares.
        const auto leaseBreaking = [] {
            std::ifstream locks("/proc/locks");
            const std::string ours = " " + std::to_string(::getpid()) + " ";
            for (std::string line; std::getline(locks, line);)
                if (line.find("BREAKING") != std::string::npos &&
                    line.find(ours) != std::string::npos)
                    return true;
            return false;
        };
        recorder.events.progress = [&](const BatchProgress& progress) {
            if (progress.bytesDone == 0 || std::exchange(changed, true)) return;
            writer = std::thread([&source, &written, grown] {
                if (grown)
                    std::ofstream(source, std::ios::binary | std::ios::app) << "more";
                else
                    fs::resize_file(source, 1 << 20);
                written = true;
            });
            for (int wait = 0; wait < 10'000 && !written && !leaseBreaking(); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        // One by one, so that the change is made before the copy reads on: where nothing
        // holds the writer back (a share that grants no lease), a copy made at once could
        // be whole before the change.
        CopyBatch({source}, "K5", out.Text(), recorder.events, 1);
        if (writer.joinable()) writer.join();
        EXPECT_TRUE(changed);
        ASSERT_EQ(recorder.failures.size(), 1u) << (grown ? "grown" : "truncated");
        EXPECT_EQ(recorder.failures[0].reason, CopyFailureReason::SourceChanged)
            << "code " << recorder.failures[0].code;
        EXPECT_TRUE(out.List().empty());
        fs::remove(source);
    }
}

// A batch onto a removable disk ends only once its copies are on the disk, and says so
// while it waits. Behind exfat-fuse (on a loop device when run by root) and ntfs-3g the
// image's own disk is found, a fixed one here; fusefat does not tell where it writes, so
// that it may be a stick.
TEST_P(OntoAFuseDisk, TheBatchWaitsForTheDiskOnlyWhereItMayBeRemoved) {
    const bool whereaboutsTold = GetParam() != DiskKind::Fat32;
    EXPECT_EQ(file_layer::OnRemovableDisk(target + "x"), !whereaboutsTold);
    std::vector<BatchProgress> told;
    batch.events.progress = [&](const BatchProgress& progress) { told.push_back(progress); };
    const std::vector<std::string> sources = {in.Write("a!xOne_1.tif", "1"),
                                              in.Write("b!xTwo_1.tif", SomeBytes(100000))};

    batch.Run(sources, "K5", target);

    ASSERT_FALSE(told.empty());
    const auto syncing = std::count_if(
        told.begin(), told.end(), [](const BatchProgress& progress) { return progress.syncing; });
    EXPECT_EQ(syncing, whereaboutsTold ? 0 : 1);
    if (!whereaboutsTold) {
        EXPECT_TRUE(told.back().syncing) << "the wait comes after every copy";
        EXPECT_EQ(told.back().filesTotal, 2u);
    }
    EXPECT_EQ(Left(), (std::vector<std::string>{"One_K5_1.jpg", "Two_K5_1.jpg"}));
}

// Runs a batch of `sources` into `target` in a child process, killed as soon as `when`
// holds; false if the batch ended first.
bool KilledMidway(const std::vector<std::string>& sources, const std::string& target,
                  const std::function<bool()>& when) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        BatchRecorder batch;
        batch.Run(sources, "K5", target);
        ::_exit(0);
    }
    bool killed = false;
    for (int wait = 0; wait < 100000 && !killed; ++wait) {
        if (::waitpid(child, nullptr, WNOHANG) == child) return false;
        if (when()) killed = ::kill(child, SIGKILL) == 0;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!killed) ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return killed;
}

// A batch killed while a copy is written leaves, where copies are written under their
// names (FAT, exFAT), a file that is visibly not whole: shorter than its source, without
// its time, and marked as a copy of ours ended midway. A later batch tells it as an
// unfinished earlier copy, not as somebody's file, and leaves it alone, whether its source
// was saved long ago or just before (within the 2 seconds FAT keeps). Where copies are
// made under a hidden temporary (NTFS), the temporary that the kill left is removed by the
// next batch. Moved where copies take their names whole, the torn copy is somebody's file.
TEST_P(OntoAFuseDisk, ACopyEndedByAKillIsToldOrItsTemporaryRemoved) {
    const std::string content = SomeBytes(16 << 20);  // twice, and room on the disk
    const bool underItsName = disk.WritesCopiesUnderTheirNames();
    for (const bool fresh : {false, true}) {
        SCOPED_TRACE(fresh ? "a source saved just before" : "a source saved long ago");
        const std::string number = fresh ? "2" : "1";
        const std::vector<std::string> sources = {in.Write("a!xBig_" + number + ".tif", content)};
        if (!fresh)
            fs::last_write_time(sources[0],
                                fs::last_write_time(sources[0]) - std::chrono::hours(24 * 400));
        const std::string copy = target + "Big_K5_" + number + ".jpg";
        // Midway: the copy under its name has some of its bytes, or the temporary stands
        // and the name is not yet taken.
        const auto written = [&] {
            std::error_code error;
            if (underItsName) {
                return fs::file_size(copy, error) > (1u << 20) && !error;
            }
            for (const auto& entry : fs::directory_iterator(target, error))
                if (entry.path().filename().string().starts_with(".namecopy-"))
                    return !fs::exists(copy, error);
            return false;
        };
        if (!KilledMidway(sources, target, written))
            GTEST_SKIP() << "the copy was done before the kill";

        EXPECT_EQ(fs::exists(copy), underItsName);
        std::string torn;
        if (underItsName) {
            torn = ReadFile(copy);
            if (torn == content) GTEST_SKIP() << "the copy was whole before the kill";
            EXPECT_LT(torn.size(), content.size()) << "a torn copy must not look whole";
        }
        batch.failures.clear();
        batch.Run(sources, "K5", target);

        if (underItsName) {
            ASSERT_EQ(batch.failures.size(), 1u);
            EXPECT_EQ(batch.failures[0].reason, CopyFailureReason::UnfinishedEarlierCopy);
            EXPECT_TRUE(ReadFile(copy) == torn) << "the leftover is the user's to remove";

            TempFolder elsewhere;
            elsewhere.Write("Big_K5_" + number + ".jpg", torn);
            BatchRecorder there;
            there.Run(sources, "K5", elsewhere.Text());
            ASSERT_EQ(there.failures.size(), 1u);
            EXPECT_EQ(there.failures[0].reason, CopyFailureReason::TargetExists)
                << "moved onto the build's disk";
        } else {
            EXPECT_TRUE(batch.failures.empty())
                << "reason " << static_cast<int>(batch.failures[0].reason) << " code "
                << batch.failures[0].code;
            EXPECT_TRUE(ReadFile(copy) == content);
        }
    }
    EXPECT_EQ(Left(), (std::vector<std::string>{"Big_K5_1.jpg", "Big_K5_2.jpg"}));
}

// Somebody's file at the name, shorter than the source or of its size, is theirs.
TEST_P(OntoAFuseDisk, AFileThatIsNotTheSourcesBeginningIsSomebodysFile) {
    const std::string content = SomeBytes(200000);
    const std::vector<std::string> sources = {in.Write("a!xShort_1.tif", content),
                                              in.Write("b!xSame_1.tif", content),
                                              in.Write("c!xWhole_1.tif", content)};
    for (const std::string& source : sources)  // of another time than the files there
        fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(24 * 400));
    std::ofstream(target + "Short_K5_1.jpg") << "theirs";
    std::ofstream(target + "Same_K5_1.jpg") << SomeBytes(200000, 7);
    batch.Run({sources[2]}, "K5", target);  // a whole copy made earlier
    batch.Run(sources, "K5", target);

    ASSERT_EQ(batch.failures.size(), 3u);
    for (const CopyFailure& failure : batch.failures)
        EXPECT_EQ(failure.reason, CopyFailureReason::TargetExists) << failure.destination;
}

// Even where copies are written under their names, a file that begins as the source does
// is somebody's: only a copy of ours ended midway bears the mark that tells one.
TEST_P(OntoAFuseDisk, AFileThatBeginsAsTheSourceIsSomebodysFile) {
    for (const std::size_t copiesAtOnce : {1u, 4u}) {
        const std::string folder = target + std::to_string(copiesAtOnce) + "/";
        ASSERT_TRUE(fs::create_directory(folder));
        EXPECT_EQ(testing_support::EachSomebodysFileExists(in, folder, copiesAtOnce), "")
            << copiesAtOnce << " at once";
    }
}

// Hidden temporaries that no copy holds are what copies ended midway left: the next
// batch removes them, and leaves those of copies under way and every other name.
TEST_P(OntoAFuseDisk, StaleTemporariesAreRemovedAndHeldOnesKept) {
    for (const char* name : {".namecopy-0123456789abcdef.tmp", ".namecopy-0123456789abcdef--.tmp",
                             ".namecopy-fedcba9876543210.tmp", ".namecopy-notours.tmp",
                             ".namecopy-0123456789abcdef-x.tmp", "Keep.tmp"})
        std::ofstream(target + name) << "left";
    const int held = ::open((target + ".namecopy-fedcba9876543210.tmp").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    batch.Run({in.Write("a!xOne_1.tif", "1")}, "K5", target);
    ::close(held);

    EXPECT_EQ(Left(), (std::vector<std::string>{
                          ".namecopy-0123456789abcdef-x.tmp", ".namecopy-fedcba9876543210.tmp",
                          ".namecopy-notours.tmp", "Keep.tmp", "One_K5_1.jpg"}));
}

// fusefat refuses a name outside ASCII, one too long and a full disk all with EPERM;
// each has its reason, as on the other disks, where their drivers say which it is.
TEST_P(OntoAFuseDisk, ANameOutsideAsciiANameTooLongAndAFullDiskGiveTheirReasons) {
    const std::string source = in.Write("a!xSmall_1.tif", "small");
    batch.Run({source}, "префикс ПС", target);  // the window's default prefix
    batch.Run({source}, std::string(250, 'P'), target);
    const bool fusefat = GetParam() == DiskKind::Fat32 && disk.ThroughFuse();
    ASSERT_EQ(batch.failures.size(), fusefat ? 2u : 1u);
    if (fusefat) {
        EXPECT_EQ(batch.failures[0].reason, CopyFailureReason::NameNotAllowed);
    }
    EXPECT_EQ(batch.failures.back().reason, CopyFailureReason::NameTooLong);

    batch.failures.clear();
    {
        std::ofstream filler(target + "filler", std::ios::binary);
        const std::string block(1 << 20, 'f');
        for (int n = 0;
             n < 100 && filler.write(block.data(), static_cast<std::streamsize>(block.size()));
             ++n) {
        }
    }
    batch.Run({in.Write("b!xLarge_1.tif", SomeBytes(4 << 20))}, "K5", target);
    ASSERT_EQ(batch.failures.size(), 1u);
    EXPECT_EQ(batch.failures[0].reason, CopyFailureReason::DiskFull)
        << "code " << batch.failures[0].code;
}

// A full disk is "disk full" for a long name and a short one, into an empty folder and
// one that holds files already, small copies and large: fusefat's EPERM says nothing of
// which it is.
TEST_P(OntoAFuseDisk, AFullDiskIsToldAsSuchForLongAndShortNames) {
    struct Case {
        const char* what;
        std::size_t prefix;  // the name is 13 characters longer
        int filesBefore;
    };
    const Case cases[] = {{"a name of 249 characters", 236, 0},
                          {"a short name", 2, 0},
                          {"a short name beside 6 small files", 2, 6},
                          {"a name of 249 characters beside 6 small files", 236, 6}};
    const std::string small = in.Write("a!xSmall_1.tif", "small");
    const std::string large = in.Write("b!xLarge_1.tif", SomeBytes(1 << 20));
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const std::string folder = target + std::to_string(n) + "/";
        ASSERT_TRUE(fs::create_directory(folder));
        for (int file = 0; file < cases[n].filesBefore; ++file)
            std::ofstream(folder + "before" + std::to_string(file)) << "before";
    }
    // Filled to its last cluster.
    const int filler = ::open((target + "filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(filler, 0);
    const std::string block(1 << 20, 'f');
    for (std::size_t size = block.size(); size >= 512; size /= 2)
        while (::write(filler, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    ::close(filler);
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        for (const std::string& source : {small, large}) {
            BatchRecorder recorder;
            recorder.Run({source}, std::string(cases[n].prefix, 'P'),
                         target + std::to_string(n) + "/");
            // NTFS keeps a small file in its table of files, which may have room.
            if (source == small && GetParam() == DiskKind::Ntfs && recorder.failures.empty())
                continue;
            ASSERT_EQ(recorder.failures.size(), 1u) << cases[n].what;
            EXPECT_EQ(recorder.failures[0].reason, CopyFailureReason::DiskFull)
                << cases[n].what << (source == small ? ", a small copy" : ", a large copy")
                << ": code " << recorder.failures[0].code;
        }
    }
}

// The process of the FUSE driver that serves `mountPoint`: the one started with it.
pid_t DriverOf(const std::string& mountPoint) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string arguments = ReadFile("/proc/" + pid + "/cmdline");
        for (std::size_t at = 0; at < arguments.size(); at = arguments.find('\0', at) + 1) {
            if (arguments.c_str() + at == mountPoint) return std::stoi(pid);
            if (arguments.find('\0', at) == std::string::npos) break;
        }
    }
    return -1;
}

// A driver that ends mid-batch (a stick pulled out from under it) gives the copies after
// it the reason that says so.
TEST_P(OntoAFuseDisk, ACopyOntoADiskWhoseDriverEndedIsToldSo) {
    const std::vector<std::string> sources = {in.Write("a!xFirst_1.tif", "1"),
                                              in.Write("b!xSecond_1.tif", SomeBytes(100000)),
                                              in.Write("c!xThird_1.tif", "3")};
    std::string mountPoint = disk.Text();
    mountPoint.pop_back();
    const pid_t driver = DriverOf(mountPoint);
    ASSERT_GT(driver, 0) << "no driver found for " << mountPoint;
    batch.events.progress = [&](const BatchProgress& progress) {
        if (progress.filesDone == 1 && progress.bytesTotal == 0 && !progress.syncing) {
            ::kill(driver, SIGKILL);
            for (int wait = 0; wait < 200 && ::kill(driver, 0) == 0; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };

    CopyBatch(sources, "K5", target, batch.events, 1);

    ASSERT_EQ(batch.failures.size(), 2u);
    for (const CopyFailure& failure : batch.failures) {
        EXPECT_EQ(failure.reason, CopyFailureReason::DiskDisconnected) << failure.destination;
        EXPECT_EQ(failure.code, ENOTCONN);
    }
}

// A source on such a disk written in place during its copy: its drivers keep no change
// time to tell it, yet the copy must not be made of old and new bytes.
TEST_P(OntoAFuseDisk, ASourceWrittenInPlaceDuringItsCopyIsRefused) {
    const std::string source = disk.Text() + "a!xChanging_1.tif";
    { std::ofstream(source, std::ios::binary) << SomeBytes(32 << 20); }
    TempFolder out;
    std::thread writer;
    batch.events.progress = [&](const BatchProgress& progress) {
        if (progress.bytesDone == 0 || writer.joinable()) return;
        // Another program, which may have to wait for the copy to let go of the file.
        writer = std::thread([&] {
            const int fd = ::open(source.c_str(), O_WRONLY);
            if (fd < 0 || ::pwrite(fd, "x", 1, 0) != 1) ADD_FAILURE() << "no write";
            ::close(fd);
        });
    };

    CopyBatch({source}, "K5", out.Text(), batch.events, 1);
    if (writer.joinable()) writer.join();

    ASSERT_EQ(batch.failures.size(), 1u);
    EXPECT_EQ(batch.failures[0].reason, CopyFailureReason::SourceChanged);
    EXPECT_TRUE(out.List().empty());
}

// A hidden temporary a copy is written in has FAT's hidden attribute too, where the
// driver takes FAT's attributes (the kernel's vfat), since Windows hides no name for its
// dot; the copy has it not. FUSE drivers take none, or write copies under their names.
TEST_P(OntoAFuseDisk, WhereTheDriverTakesFatAttributesTheTemporaryIsHidden) {
    const std::string source = in.Write("a!xHidden_1.tif", SomeBytes(20 << 20));
    std::string temporary;
    int attributesThen = -1;  // -1: the driver takes no FAT attributes
    batch.events.progress = [&](const BatchProgress& progress) {
        if (progress.bytesDone == 0 || !temporary.empty()) return;
        for (const std::string& name : Left())
            if (name.starts_with(".namecopy-")) temporary = name;
        if (temporary.empty()) return;
        const int fd = ::open((target + temporary).c_str(), O_RDONLY);
        std::uint32_t attributes = 0;
        if (fd >= 0 && ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) == 0)
            attributesThen = static_cast<int>(attributes);
        if (fd >= 0) ::close(fd);
    };
    batch.Run({source}, "K5", target);
    ASSERT_TRUE(batch.failures.empty());
    if (temporary.empty()) GTEST_SKIP() << "copies are written under their names here";
    if (attributesThen < 0) GTEST_SKIP() << "the driver takes no FAT attributes";
    EXPECT_NE(attributesThen & ATTR_HIDDEN, 0);
    const int fd = ::open((target + "Hidden_K5_1.jpg").c_str(), O_RDONLY);
    std::uint32_t attributes = 0;
    ASSERT_EQ(::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes), 0);
    ::close(fd);
    EXPECT_EQ(attributes & ATTR_HIDDEN, 0u);
}

// A source there that another program holds open for writing: no lease can keep its
// writes out, and its drivers may date none of them. It is refused as Windows refuses a
// source that another program writes: the batch stops before it, the files before it
// copied, one by one and at once.
TEST_P(OntoAFuseDisk, ASourceThereThatAnotherProgramHoldsOpenForWritingStopsTheBatch) {
    if (disk.OnAShare()) GTEST_SKIP() << "an SMB client cannot tell a share's writers";
    const std::string held = disk.Text() + "b!xHeld_1.tif";
    { std::ofstream(held, std::ios::binary) << SomeBytes(1 << 20); }
    const std::vector<std::string> sources = {in.Write("a!xFirst_1.tif", "first"), held,
                                              in.Write("c!xAfter_1.tif", "after")};
    const int writer = ::open(held.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    for (const std::size_t copiesAtOnce : {1u, 4u}) {
        const std::string folder = target + std::to_string(copiesAtOnce) + "/";
        ASSERT_TRUE(fs::create_directory(folder));
        BatchRecorder recorder;
        int code = 0;
        try {
            CopyBatch(sources, "K5", folder, recorder.events, copiesAtOnce);
        } catch (const EInOutError& error) {
            code = error.code();
        }
        EXPECT_EQ(code, EAGAIN) << copiesAtOnce << " at once";
        EXPECT_EQ(Left(folder), std::vector<std::string>{"First_K5_1.jpg"})
            << copiesAtOnce << " at once";
        EXPECT_EQ(recorder.log.size(), 3u) << "the lines of the first file alone";
    }
    ::close(writer);
    // Once the writer has closed it, it is copied.
    batch.Run({held}, "K5", target);
    EXPECT_TRUE(batch.failures.empty());
    EXPECT_TRUE(ReadFile(target + "Held_K5_1.jpg") == ReadFile(held));
}

// A source on an SMB share that another program holds open for writing: the client can
// tell no writer, on this machine or another, so it is copied while it stays as it was,
// its size and times asked of the server after every chunk; grown during its copy it is
// refused as changed, and nothing of it is left.
TEST_P(OntoAFuseDisk, ASourceOnAShareHeldOpenForWritingIsCopiedWhileItStaysAsItWas) {
    if (!disk.OnAShare()) GTEST_SKIP() << "not an SMB share";
    const std::string held = disk.Text() + "b!xHeld_1.tif";
    const std::string content = SomeBytes(20 << 20);
    { std::ofstream(held, std::ios::binary) << content; }
    const int writer = ::open(held.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    for (const std::size_t copiesAtOnce : {1u, 4u}) {
        const std::string folder = target + std::to_string(copiesAtOnce) + "/";
        ASSERT_TRUE(fs::create_directory(folder));
        BatchRecorder recorder;
        CopyBatch({in.Write("a!xFirst_1.tif", "first"), held}, "K5", folder, recorder.events,
                  copiesAtOnce);
        EXPECT_TRUE(recorder.failures.empty()) << copiesAtOnce << " at once";
        EXPECT_TRUE(ReadFile(folder + "Held_K5_1.jpg") == content) << copiesAtOnce << " at once";
    }
    TempFolder out;
    bool written = false;
    batch.events.progress = [&](const BatchProgress& progress) {
        if (progress.bytesDone == 0 || std::exchange(written, true)) return;
        if (::pwrite(writer, "more", 4, static_cast<off_t>(content.size())) != 4)
            ADD_FAILURE() << "no write";
    };
    CopyBatch({held}, "K5", out.Text(), batch.events, 1);
    ::close(writer);
    EXPECT_TRUE(written);
    ASSERT_EQ(batch.failures.size(), 1u);
    EXPECT_EQ(batch.failures[0].reason, CopyFailureReason::SourceChanged)
        << "code " << batch.failures[0].code;
    EXPECT_TRUE(out.List().empty());
}

INSTANTIATE_TEST_SUITE_P(Disks, OntoAFuseDisk,
                         testing::Values(DiskKind::Fat32, DiskKind::ExFat, DiskKind::Ntfs),
                         [](const auto& paramInfo) {
                             return std::string(NameOf(paramInfo.param));
                         });

// FAT keeps a file's size in 32 bits, and fusefat takes no more than 2 GiB: a larger
// source is refused before anything is written, not after minutes of writing.
TEST(OntoFat32, AFileLargerThanFatTakesIsRefusedAtOnce) {
    FuseDisk disk(DiskKind::Fat32, 64);
    if (!disk.mounted()) GTEST_SKIP() << "Fat32: " << disk.whyNot();
    TempFolder in;
    const std::string source = in.Write("a!xHuge_1.tif", "");
    fs::resize_file(source, std::uintmax_t{5} << 30);  // sparse: nothing is stored
    BatchRecorder batch;

    batch.Run({source}, "K5", disk.Text());

    ASSERT_EQ(batch.failures.size(), 1u);
    EXPECT_EQ(batch.failures[0].reason, CopyFailureReason::FileTooLarge);
    EXPECT_EQ(batch.failures[0].code, EFBIG);
    EXPECT_TRUE(fs::is_empty(disk.Text()));
}

// What a batch learns of a disk is its own: a FAT32 stick copied onto, taken out, and an
// NTFS disk put in its place (the same mount point, perhaps the same device number) gets
// the hidden temporary and the link that NTFS allows, not FAT's copy under its own name,
// which a kill midway would leave torn. Which way a copy takes shows in the folder while
// it is written.
TEST(OntoTwoDisksInTurn, EachBatchLearnsTheDiskThatIsThere) {
    TempFolder in, place;
    const std::string mountPoint = place.MakeFolder("stick");
    const std::string content = SomeBytes(20 << 20);
    const std::vector<std::string> sources = {in.Write("a!xSmall_1.tif", "small"),
                                              in.Write("b!xLarge_1.tif", content)};
    struct Seen {
        std::string whyNot;
        dev_t device = 0;
        std::vector<std::string> whileWritten;  // the folder while the large copy is written
    };
    const auto run = [&](DiskKind kind) {
        Seen seen;
        FuseDisk disk(kind, 64, mountPoint);
        if (!disk.mounted()) {
            seen.whyNot = std::string(NameOf(kind)) + ": " + disk.whyNot();
            return seen;
        }
        struct stat status {};
        if (::stat(mountPoint.c_str(), &status) == 0) seen.device = status.st_dev;
        BatchRecorder batch;
        batch.events.progress = [&](const BatchProgress& progress) {
            if (progress.bytesDone == 0 || !seen.whileWritten.empty()) return;
            for (const auto& entry : fs::directory_iterator(mountPoint)) {
                const std::string name = entry.path().filename().string();
                seen.whileWritten.push_back(name.starts_with(".namecopy-") ? "hidden" : name);
            }
            std::sort(seen.whileWritten.begin(), seen.whileWritten.end());
        };
        batch.Run(sources, "K5", disk.Text());
        EXPECT_TRUE(batch.failures.empty()) << NameOf(kind);
        EXPECT_TRUE(ReadFile(disk.Text() + "Large_K5_1.jpg") == content) << NameOf(kind);
        return seen;
    };
    const Seen fat = run(DiskKind::Fat32);
    if (!fat.whyNot.empty()) GTEST_SKIP() << fat.whyNot;
    const Seen ntfs = run(DiskKind::Ntfs);
    if (!ntfs.whyNot.empty()) GTEST_SKIP() << ntfs.whyNot;
    std::printf("the FAT32 disk was on device %u:%u, the NTFS disk on %u:%u\n", major(fat.device),
                minor(fat.device), major(ntfs.device), minor(ntfs.device));
    EXPECT_EQ(fat.whileWritten, (std::vector<std::string>{"Large_K5_1.jpg", "Small_K5_1.jpg"}));
    EXPECT_EQ(ntfs.whileWritten, (std::vector<std::string>{"Small_K5_1.jpg", "hidden"}));
}

}  // namespace
}  // namespace namecopy
