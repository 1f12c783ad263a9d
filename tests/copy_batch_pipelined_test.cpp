// The batch with several copies at once against the one-by-one batch: generated
// batches, run through both into fresh folders, must leave and report the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "batch/copy_batch.h"
#include "batch/threads.h"
#include "log_lines.h"
#include "naming/target_name.h"
#include "platform.h"
#include "temp_folder.h"
#include "test_names.h"
#ifndef _WIN32
#include "child_process.h"
#include "fuse_disk.h"
#endif

namespace namecopy {
namespace {

using testing_support::PathOf;
using testing_support::ReadFile;
using testing_support::SomeBytes;
using testing_support::TempFolder;
using testing_support::TextOf;
namespace fs = std::filesystem;

// Another program holding a source so that the batch cannot open it.
class Holder {
public:
    explicit Holder(const std::string& path) {
#ifdef _WIN32
        handle_ =
            ::CreateFileW(PathOf(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
#endif
    }
    ~Holder() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
#else
        if (fd_ >= 0) ::close(fd_);
#endif
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

private:
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
};

const std::string kExisting = "what stood there before";

// When the stop is asked for, or an event throws, at the file `stopAfter` of a batch.
enum class Moment {
    Shown,    // the progress names it before it is opened
    Within,   // the progress names it with some of its bytes copied
    Lines,    // its first line is logged
    Failure,  // its failed copy is reported
};

// What an event of the test throws.
struct EventFailed {};

// A batch made from a seed: sources of every kind the batch meets, and what stands in
// the target folder before it runs.
struct GeneratedBatch {
    std::vector<std::string> sources;
    std::vector<std::string> existing;  // names in the target folder
    std::vector<std::unique_ptr<Holder>> holders;
    std::size_t stopAfter = SIZE_MAX;  // the stop is asked for once this file is reached
    Moment stopAt = Moment::Shown;     // how it is reached
    bool eventThrows = false;          // an event throws there instead
    // Before a stop as lines or a failure are told, the next file is given time to be
    // copied if the batch would let it.
    bool timeForTheNext = false;
    std::uint64_t fileSizeLimit = 0;  // as in Mix
    // Once file `holdAt` is shown, the batch is held until `heldFor` stands in the target
    // folder or a failure was reported: a later file comes while an earlier copy is
    // written under its name, as it may on a slow stick.
    std::size_t holdAt = SIZE_MAX;
    std::string heldFor;
    // As file `fillAt` is shown, before it is opened, another program fills the disk of
    // the target folder with `filler`, which is removed once the batch ends: the room the
    // batch looked at as it began is not what it finds. The first run writes as much as
    // leaves `roomLeft` bytes once its earlier copies are made; every later run writes as
    // much as the first, whichever earlier copies are still being written then.
    std::size_t fillAt = SIZE_MAX;
    std::string filler;
    std::uint64_t roomLeft = 0;
    mutable std::uint64_t fillerBytes = 0;
};

// What a generated batch holds besides small files.
struct Mix {
    int largerPercent = 15;  // from 64 KiB on: these look at their name before the copy
    std::size_t largerSpread = 300 * 1024;
    int megabytesPercent = 0;         // half a megabyte to a few: enough to fill a nearly full disk
    std::uint64_t fileSizeLimit = 0;  // a limit on the size of a file the batch writes; 0: none
};

GeneratedBatch Generate(const TempFolder& in, unsigned seed, std::size_t files,
                        const Mix& mix = {}) {
    std::mt19937 random(seed);
    const auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // Few stems and numbers, so that targets repeat; case variants name one target on a
    // filesystem that ignores case; a doubled separator reaches the same file.
    const char* const stems[] = {"Smith", "SMITH", "smith", "Jones", "jones", "Brown"};
    const char* const folders[] = {"", "", "", "sub/", "sub//"};
    GeneratedBatch batch;
    batch.fileSizeLimit = mix.fileSizeLimit;
    const std::string tag = std::to_string(seed) + "-";
    for (std::size_t i = 0; i < files; ++i) {
        const std::string name = tag + std::to_string(i) + "!x" + folders[pick(5)] +
                                 stems[pick(6)] + "_" + std::to_string(pick(4)) + ".tif";
        if (chance(3)) {
            batch.sources.push_back(in / ("gone-" + name));  // missing
        } else if (chance(2)) {
            batch.sources.push_back(in.MakeFolder("folder-" + tag + std::to_string(i)));
        } else {
            std::size_t size = 0;
            if (!chance(5)) size = pick(6000);
            if (chance(mix.largerPercent)) size = 64 * 1024 + pick(mix.largerSpread);
            if (mix.megabytesPercent > 0 && chance(mix.megabytesPercent))
                size = (512 << 10) + pick(5 << 19);
            if (chance(1)) size = (9 << 20) + pick(1000);  // one copied alone
            const std::string path =
                in.Write(name, SomeBytes(size, static_cast<unsigned>(seed * 1000 + i)));
            if (chance(2)) batch.holders.push_back(std::make_unique<Holder>(path));
            batch.sources.push_back(path);
        }
    }
    for (int n = 0; n < 3; ++n)
        if (chance(50))
            batch.existing.push_back(std::string(stems[pick(6)]) + "_K5_" +
                                     std::to_string(pick(4)) + ".jpg");
    if (chance(20)) {
        batch.stopAfter = pick(files);
        const Moment moments[] = {Moment::Shown, Moment::Lines, Moment::Failure};
        batch.stopAt = moments[pick(3)];
        batch.eventThrows = chance(30);
    }
    return batch;
}

// Everything a batch leaves and reports, with the target folder's own path taken out.
struct Outcome {
    std::vector<std::string> files;  // relative path, size, content, modification time
    std::vector<std::string> log;
    std::vector<std::string> failures;
    std::string error;
    std::size_t copies = 0;  // files the batch made
    bool eventsOnTheCallersThread = true;
    // The first time the progress counted a file done whose lines were not all logged,
    // or that was neither copied nor reported; empty if none.
    std::string miscounted;
    bool stopCame = false;  // the moment the stop was meant for came

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    out << "error: \"" << outcome.error << "\"\nfiles:\n";
    for (const std::string& file : outcome.files) out << "  " << file << "\n";
    out << "failures:\n";
    for (const std::string& failure : outcome.failures) out << "  " << failure << "\n";
    if (!outcome.miscounted.empty()) out << "miscounted: " << outcome.miscounted << "\n";
    return out << outcome.log.size() << " log lines\n";
}

// Another program's file that fills the disk of `target` as the batch runs.
void Fill(const GeneratedBatch& batch, const fs::path& target) {
#ifndef _WIN32
    if (batch.fillerBytes == 0) {
        struct statvfs room {};
        if (::statvfs(TextOf(target).c_str(), &room) != 0) return;
        const std::uint64_t left = std::uint64_t{room.f_bavail} * room.f_frsize;
        batch.fillerBytes = left > batch.roomLeft ? left - batch.roomLeft : 1;
    }
#else
    (void)target;
#endif
    std::ofstream(PathOf(batch.filler), std::ios::binary) << std::string(batch.fillerBytes, 'f');
}

// `withTimes`: the copies' modification times are compared too, where the filesystem
// keeps the times it is given.
Outcome RunBatch(const GeneratedBatch& batch, const fs::path& target, std::size_t copiesAtOnce,
                 bool withTimes = true) {
    fs::create_directories(target / "sub");
    // A name already there (on a disk that ignores case, a case variant of an earlier
    // one) is that same file, and is not written again: fusefat, asked to truncate a
    // file it has open, frees its clusters but goes on writing into them, so the file
    // names a free cluster; the second such file to be removed then sends the driver
    // round the table's first entry without end, and every later call on the disk waits.
    for (const std::string& name : batch.existing)
        if (const fs::path path = target / PathOf(name); !fs::exists(path))
            std::ofstream(path, std::ios::binary) << kExisting;
    const std::string folderText = TextOf(target / "");

    Outcome outcome;
    const std::thread::id caller = std::this_thread::get_id();
    const auto onCaller = [&] {
        if (std::this_thread::get_id() != caller) outcome.eventsOnTheCallersThread = false;
    };
    bool stop = false;
    const auto reached = [&](Moment moment, const std::string& source) {
        if (batch.stopAfter >= batch.sources.size() || moment != batch.stopAt ||
            source != batch.sources[batch.stopAfter])
            return;
        outcome.stopCame = true;
        const std::size_t next = batch.stopAfter + 1;
        const bool told = moment == Moment::Lines || moment == Moment::Failure;
        for (int wait = 0;
             batch.timeForTheNext && told && next < batch.sources.size() && wait < 20 &&
             !fs::exists(PathOf(folderText + DeriveTargetName(batch.sources[next], "K5").name));
             ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (batch.eventThrows) throw EventFailed{};
        stop = true;
    };
    // Each file counted done must have had its turn: its lines logged, its copy made or
    // its failure reported.
    std::size_t linesBefore = 0, countChecked = 0;
    const auto checkCount = [&](std::size_t filesDone) {
        for (; countChecked < filesDone && outcome.miscounted.empty(); ++countChecked) {
            const std::string& source = batch.sources[countChecked];
            const TargetName name = DeriveTargetName(source, "K5");
            linesBefore += name.logLines.size();
            const bool reported = std::any_of(
                outcome.failures.begin(), outcome.failures.end(),
                [&](const std::string& failure) { return failure.starts_with(source + " -> "); });
            // By its size: FUSE may still hand a reader pages of the copy's first write.
            const fs::path copy = PathOf(folderText + name.name);
            std::error_code noSize;
            const bool copied =
                fs::file_size(copy, noSize) == fs::file_size(PathOf(source), noSize);
            if (outcome.log.size() < linesBefore || !(reported || copied))
                outcome.miscounted = "file " + std::to_string(countChecked) + " of " +
                                     std::to_string(filesDone) + " counted done";
        }
    };
    BatchEvents events;
    events.appendLine = [&](const std::string& line) {
        onCaller();
        outcome.log.push_back(line);
        const std::size_t file = batch.stopAfter;
        if (file < batch.sources.size() &&
            line == DeriveTargetName(batch.sources[file], "K5").logLines.front())
            reached(Moment::Lines, batch.sources[file]);
    };
    events.copyFailed = [&](const CopyFailure& failure) {
        onCaller();
        outcome.failures.push_back(failure.source + " -> " +
                                   failure.destination.substr(folderText.size()) + " reason " +
                                   std::to_string(static_cast<int>(failure.reason)) + " code " +
                                   std::to_string(failure.code));
        reached(Moment::Failure, failure.source);
    };
    events.progress = [&](const BatchProgress& progress) {
        onCaller();
        if (progress.syncing) return;
        checkCount(progress.filesDone);
        if (progress.bytesTotal == 0) reached(Moment::Shown, progress.source);
        if (batch.fillAt < batch.sources.size() && progress.source == batch.sources[batch.fillAt] &&
            progress.bytesTotal == 0)
            Fill(batch, target);
        if (progress.bytesDone > 0) reached(Moment::Within, progress.source);
        if (batch.holdAt >= batch.sources.size() ||
            progress.source != batch.sources[batch.holdAt] || progress.bytesTotal != 0)
            return;
        for (int wait = 0;
             wait < 100 && outcome.failures.empty() && !fs::exists(target / PathOf(batch.heldFor));
             ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    events.stopRequested = [&] {
        onCaller();
        return stop;
    };
#ifndef _WIN32
    // Only the batch's own writes meet the limit, not the test's.
    rlimit unlimited{};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    if (batch.fileSizeLimit > 0) {
        const rlimit limit{static_cast<rlim_t>(batch.fileSizeLimit), unlimited.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
#endif
    try {
        CopyBatch(batch.sources, "K5", folderText, events, copiesAtOnce);
    } catch (const EInOutError& error) {
        outcome.error = std::to_string(error.code()) + " " + error.what();
    } catch (const EventFailed&) {
        outcome.error = "an event threw";
    }
#ifndef _WIN32
    if (batch.fileSizeLimit > 0) ::setrlimit(RLIMIT_FSIZE, &unlimited);
#endif
    if (!batch.filler.empty()) fs::remove(PathOf(batch.filler));
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
        std::string line = TextOf(fs::relative(entry.path(), target));
        if (entry.is_regular_file()) {
            const std::string content = ReadFile(TextOf(entry.path()));
            line += " " + std::to_string(content.size()) + " " +
                    std::to_string(std::hash<std::string>{}(content));
            // What stood there before keeps whatever time the filesystem gave it.
            if (content != kExisting) {
                if (withTimes)
                    line +=
                        " " + std::to_string(entry.last_write_time().time_since_epoch().count());
                ++outcome.copies;
            }
        }
        outcome.files.push_back(line);
    }
    std::sort(outcome.files.begin(), outcome.files.end());
    return outcome;
}

// What generated batches gave: how many copies and which refusals (by code) the
// one-by-one runs made, so that a caller can tell that the faults it made were met, and
// every run with copies at once that differed from its one-by-one run.
struct Comparison {
    std::size_t copied = 0;
    std::map<int, std::size_t> refusedByCode;
    std::string differences;  // empty when every run agreed
};

// Runs `batch` through the one-by-one batch and with 2, 3, 4, 5, 8 and 16 copies at once and as
// many as the batch chooses, each into a fresh folder under `base` that is removed once
// its outcome is taken, so that each run has the same room on a nearly full disk.
void Compare(const GeneratedBatch& batch, const fs::path& base, const std::string& what,
             bool withTimes, Comparison& comparison) {
    const Outcome oneByOne = RunBatch(batch, base / "one", 1, withTimes);
    fs::remove_all(base / "one");
    comparison.copied += oneByOne.copies;
    for (const std::string& failure : oneByOne.failures)
        ++comparison.refusedByCode[std::stoi(failure.substr(failure.rfind(' ') + 1))];
    for (const std::size_t copiesAtOnce : {2u, 3u, 4u, 5u, 8u, 16u, 0u}) {
        const fs::path folder = base / ("at-once-" + std::to_string(copiesAtOnce));
        const Outcome atOnce = RunBatch(batch, folder, copiesAtOnce, withTimes);
        fs::remove_all(folder);
        if (atOnce == oneByOne) continue;
        std::ostringstream shown;
        shown << what << ", " << copiesAtOnce << " at once (0: as chosen)\n"
              << atOnce << "--- one by one:\n"
              << oneByOne;
        comparison.differences += shown.str();
    }
    fs::remove_all(base);
}

Comparison CompareOnGeneratedBatches(const fs::path& targets, unsigned seeds, std::size_t files,
                                     const Mix& mix = {}, bool withTimes = true) {
    TempFolder in;
    Comparison comparison;
    for (unsigned seed = 1; seed <= seeds; ++seed)
        Compare(Generate(in, seed, files, mix), targets / ("seed-" + std::to_string(seed)),
                "seed " + std::to_string(seed), withTimes, comparison);
    return comparison;
}

#ifndef _WIN32
// Gives the child's status: 0 when every run agreed and `met` holds of what the runs
// met, 11 when runs differed (shown on the error stream), 12 when `met` does not hold.
int CompareInChild(const Comparison& comparison, bool met) {
    if (!comparison.differences.empty()) {
        std::fprintf(stderr, "%s\n", comparison.differences.c_str());
        return 11;
    }
    return met ? 0 : 12;
}
#endif

TEST(PipelinedBatch, LeavesAndReportsWhatTheOneByOneBatchDoes) {
    TempFolder out;
    const Comparison comparison = CompareOnGeneratedBatches(out.path(), 40, 40);
    EXPECT_TRUE(comparison.differences.empty()) << comparison.differences;
    EXPECT_GT(comparison.copied, 0u);
}

// Many small files through a small pool: the hand-overs between the threads are what a
// race would break (the ThreadSanitizer build runs this too).
TEST(PipelinedBatch, ManySmallFilesThroughASmallPool) {
    TempFolder in;
    TempFolder out;
    GeneratedBatch batch;
#ifdef _WIN32
    const int files = 1000;  // Wine makes each file slow
#else
    const int files = 3000;
#endif
    for (int i = 0; i < files; ++i)
        batch.sources.push_back(
            in.Write(std::to_string(i) + "!xMany_" + std::to_string(i % (files - 500)) + ".tif",
                     std::to_string(i)));
    const Outcome oneByOne = RunBatch(batch, out.path() / "one", 1);
    const Outcome atOnce = RunBatch(batch, out.path() / "two", 2);
    EXPECT_EQ(atOnce, oneByOne);
    EXPECT_EQ(oneByOne.failures.size(), 500u);
}

// Large files, each copied in several chunks, made at once: a stop asked for as any file
// is shown leaves what the one-by-one batch leaves, every copy under way from there on
// dropped whole (a large file shown as the stop came is dropped after its first chunk).
TEST(PipelinedBatch, LargeFilesAtOnceStopWhereTheOneByOneBatchStops) {
    TempFolder in;
    TempFolder out;
    GeneratedBatch batch;
    const std::size_t sizes[] = {9 << 20, 100, (9 << 20) + 7, 5000, 9 << 20, 1};
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        batch.sources.push_back(
            in.Write(std::to_string(i) + "!xLarge_" + std::to_string(i) + ".tif",
                     SomeBytes(sizes[i], static_cast<unsigned>(i))));
    for (const std::size_t stopAfter :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, SIZE_MAX}) {
        batch.stopAfter = stopAfter;
        const fs::path base = out.path() / ("stop-" + std::to_string(stopAfter));
        const Outcome oneByOne = RunBatch(batch, base / "one", 1);
        for (const std::size_t copiesAtOnce : {2u, 4u, 8u}) {
            const Outcome atOnce =
                RunBatch(batch, base / ("at-once-" + std::to_string(copiesAtOnce)), copiesAtOnce);
            EXPECT_EQ(atOnce, oneByOne) << "stop after " << stopAfter << ", " << copiesAtOnce
                                        << " at once\n--- one by one:\n"
                                        << oneByOne;
        }
        fs::remove_all(base);
    }
}

// A stop, or an event that throws, while copies large and small are under way: the batch
// leaves, logs, reports and counts what the one-by-one batch does. No file's lines are
// logged and no file is counted done before the batch is sure to give it its turn.
struct StopCase {
    const char* what;
    std::vector<std::size_t> sizes;
    std::size_t file;  // where the stop comes
    Moment moment;
    bool throws = false;
    std::size_t existing = SIZE_MAX;  // a file whose target name is taken
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.what; }

class AStopAmongCopiesUnderWay : public testing::TestWithParam<StopCase> {};

TEST_P(AStopAmongCopiesUnderWay, LeavesAndCountsWhatTheOneByOneBatchDoes) {
    const StopCase& c = GetParam();
    TempFolder in;
    TempFolder out;
    GeneratedBatch batch;
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
        batch.sources.push_back(in.Write(std::to_string(i) + "!xStop_" + std::to_string(i) + ".tif",
                                         SomeBytes(c.sizes[i], static_cast<unsigned>(i))));
    if (c.existing != SIZE_MAX) batch.existing = {"Stop_K5_" + std::to_string(c.existing) + ".jpg"};
    batch.stopAfter = c.file;
    batch.stopAt = c.moment;
    batch.eventThrows = c.throws;
    batch.timeForTheNext = true;
    const Outcome oneByOne = RunBatch(batch, out.path() / "one", 1);
    // The stop came where it was meant to, and the one-by-one batch counted right.
    ASSERT_EQ(oneByOne.error, c.throws ? "an event threw" : "") << oneByOne;
    ASSERT_LT(oneByOne.copies + (c.existing != SIZE_MAX), c.sizes.size()) << oneByOne;
    ASSERT_EQ(oneByOne.miscounted, "");
    ASSERT_TRUE(oneByOne.stopCame);
    for (const std::size_t copiesAtOnce : {2u, 3u, 4u, 8u}) {
        // At once a large copy may be whole before the progress names it with some of
        // its bytes (a busy machine), so that no stop within it is ever asked for: such
        // a run is not of this case, and is made again. A batch that never tells a large
        // copy's bytes fails every time.
        Outcome atOnce;
        for (int run = 0; run < 5 && !atOnce.stopCame; ++run)
            atOnce = RunBatch(batch,
                              out.path() / ("at-once-" + std::to_string(copiesAtOnce) + "-" +
                                            std::to_string(run)),
                              copiesAtOnce);
        EXPECT_EQ(atOnce, oneByOne) << copiesAtOnce << " at once\n--- one by one:\n" << oneByOne;
    }
}

constexpr std::size_t kLarge = 64 << 20;  // copied in several chunks

INSTANTIATE_TEST_SUITE_P(
    Cases, AStopAmongCopiesUnderWay,
    testing::Values(
        StopCase{"a large file first stopped within, small ones after",
                 {kLarge, 1, 1, 1, 1, 1},
                 0,
                 Moment::Within},
        StopCase{"a large file first whose progress throws, small ones after",
                 {kLarge, 1, 1, 1, 1, 1},
                 0,
                 Moment::Within,
                 true},
        StopCase{"two large files stopped within the first", {kLarge, kLarge}, 0, Moment::Within},
        StopCase{"a stop as a large file's lines are logged", {1, kLarge, 1, 1}, 1, Moment::Lines},
        StopCase{"a stop as a small file's lines are logged",
                 {1, 1, 1, 1, 1, 1, 1, 1},
                 3,
                 Moment::Lines},
        StopCase{"a throw as a small file's lines are logged",
                 {1, 1, 1, 1, 1, 1, 1, 1},
                 3,
                 Moment::Lines,
                 true},
        StopCase{"a throw as a large file's lines are logged",
                 {1, kLarge, 1, 1},
                 1,
                 Moment::Lines,
                 true},
        StopCase{
            "a stop as a failure is reported", {1, 1, 1, 1, 1, 1}, 2, Moment::Failure, false, 2},
        StopCase{
            "a throw as a failure is reported", {1, 1, 1, 1, 1, 1}, 2, Moment::Failure, true, 2},
        StopCase{"a throw as a file is shown", {1, 1, 1, 1, 1, 1}, 3, Moment::Shown, true},
        StopCase{"a throw as a large file is shown", {1, kLarge, 1, 1}, 1, Moment::Shown, true}),
    [](const auto& paramInfo) { return testing_support::TestNameOf(paramInfo.param.what); });

// A stop asked for from elsewhere (a window whose batch runs on a worker) that the batch
// finds just after it has told the lines of an earlier file than the one the progress
// names: the user saw that file named, so it is finished, and every file before it.
TEST(PipelinedBatch, AStopFromElsewhereFoundAsEarlierLinesAreToldHoldsFromTheFileShown) {
    if (file_layer::CoresForThisProgram() < 3) GTEST_SKIP() << "fewer than 3 cores: one by one";
    TempFolder in;
    std::vector<std::string> sources;
    // The first copy is slow, so the batch names later files before it logs the second's
    // lines.
    sources.push_back(in.Write("0!xShown_0.tif", SomeBytes(kLarge, 0)));
    for (int i = 1; i < 8; ++i)
        sources.push_back(in.Write(std::to_string(i) + "!xShown_" + std::to_string(i) + ".tif",
                                   "photo " + std::to_string(i)));
    const std::string secondsFirstLine = DeriveTargetName(sources[1], "K5").logLines.front();
    const std::string firstCopy = DeriveTargetName(sources[0], "K5").name;
    std::size_t namedAtStop = 0;
    for (int run = 0; run < 5 && namedAtStop < 2; ++run) {
        TempFolder out;
        const std::string folderText = TextOf(out.path() / "");
        std::string log;
        std::size_t named = 0;
        bool stop = false;
        BatchEvents events;
        events.stopFromElsewhere = true;
        events.stopRequested = [&] { return stop; };
        events.progress = [&](const BatchProgress& progress) {
            named = static_cast<std::size_t>(
                std::find(sources.begin(), sources.end(), progress.source) - sources.begin());
            if (named != 3 || progress.bytesTotal != 0) return;
            // File 3 is named; the first copy ends meanwhile, before file 4 is named.
            for (int wait = 0; wait < 500 && !fs::exists(PathOf(folderText + firstCopy)); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        };
        events.appendLine = [&](const std::string& line) {
            log.append(line).append(1, '\n');
            if (line != secondsFirstLine) return;
            stop = true;  // as if asked for while the lines were told
            namedAtStop = named;
        };
        CopyBatch(sources, "K5", folderText, events, 4);
        if (namedAtStop < 2) continue;  // the batch did not run ahead: not this case
        const std::vector<std::string> finished(
            sources.begin(), sources.begin() + static_cast<std::ptrdiff_t>(namedAtStop) + 1);
        std::size_t copies = 0;
        for (const auto& entry : fs::directory_iterator(out.path()))
            copies += entry.is_regular_file();
        EXPECT_EQ(copies, finished.size()) << "file " << namedAtStop << " was named";
        EXPECT_EQ(log, testing_support::LogTextOf(finished, "K5"));
    }
    EXPECT_GE(namedAtStop, 2u) << "the second file's lines never came after a later file was named";
}

// The second bar shows the bytes of the file it names, the earliest of the large copies
// under way, which is not yet counted done.
TEST(PipelinedBatch, ProgressShowsTheBytesOfTheFileItNames) {
    TempFolder in;
    TempFolder out;
    std::vector<std::string> sources;
    for (int i = 0; i < 6; ++i)
        sources.push_back(in.Write(std::to_string(i) + "!xBytes_" + std::to_string(i) + ".tif",
                                   SomeBytes(17 << 20, static_cast<unsigned>(i))));
    std::size_t withBytes = 0;
    bool ofOneFile = true, notYetDone = true;
    BatchEvents events;
    events.progress = [&](const BatchProgress& progress) {
        const auto named = std::find(sources.begin(), sources.end(), progress.source);
        ASSERT_NE(named, sources.end()) << progress.source;
        notYetDone = notYetDone && progress.filesDone <= std::size_t(named - sources.begin());
        if (progress.bytesTotal == 0) return;
        ++withBytes;
        ofOneFile = ofOneFile && progress.bytesDone <= progress.bytesTotal &&
                    progress.bytesTotal == std::uint64_t{17 << 20};
    };
    CopyBatch(sources, "K5", TextOf(out.path() / ""), events, 4);
    EXPECT_TRUE(ofOneFile);
    EXPECT_TRUE(notYetDone);
#ifdef _WIN32
    if (withBytes == 0 && testing_support::UnderWine())
        GTEST_SKIP() << "Wine's CopyFileExW calls no progress routine";
#endif
    EXPECT_GT(withBytes, 0u);
}

// Files of 64 KiB and more (up to eight copiers, their names looked at first until many
// were free, their turns handed on before their files are closed) with taken names among
// them: an error (a source that cannot be opened), a stop as a file is shown and as its
// lines are logged, at every position, leave and report what the one-by-one batch does.
TEST(PipelinedBatch, AnErrorOrAStopAtEveryPositionAmongLargerFiles) {
    TempFolder in;
    TempFolder out;
    constexpr std::size_t kFiles = 24;
    GeneratedBatch batch;
    for (std::size_t i = 0; i < kFiles; ++i)
        batch.sources.push_back(
            in.Write(std::to_string(i) + "!xEvery_" + std::to_string(i % 20) + ".tif",
                     SomeBytes((64 << 10) + i * 5000, static_cast<unsigned>(i))));
    batch.existing = {"Every_K5_3.jpg", "Every_K5_19.jpg"};
    Comparison comparison;
    for (std::size_t at = 0; at < kFiles; ++at) {
        batch.stopAfter = SIZE_MAX;
        const std::string source = batch.sources[at];
        batch.sources[at] = in / ("gone-" + std::to_string(at));
        Compare(batch, out.path() / "error", "an error at " + std::to_string(at), true, comparison);
        batch.sources[at] = source;
        for (const Moment moment : {Moment::Shown, Moment::Lines}) {
            batch.stopAfter = at;
            batch.stopAt = moment;
            Compare(
                batch, out.path() / "stop",
                "a stop at " + std::to_string(at) + (moment == Moment::Shown ? " shown" : " lines"),
                true, comparison);
        }
    }
    EXPECT_TRUE(comparison.differences.empty()) << comparison.differences;
}

// A large file whose name is taken comes after many copies into free names, and a stop
// is asked for as it is shown: it is refused as "exists" before any of it is copied, as
// the one-by-one batch, which looks at a name first, refuses it; a stop between its
// chunks does not drop it unreported, however many names before it were free.
TEST(PipelinedBatch, ALargeFileWhoseNameIsTakenIsRefusedAfterManyFreeNames) {
    TempFolder in;
    TempFolder out;
    GeneratedBatch batch;
    constexpr std::size_t kFree = 24;
    for (std::size_t i = 0; i <= kFree; ++i)
        batch.sources.push_back(in.Write(
            std::to_string(i) + "!xTaken_" + std::to_string(i) + ".tif",
            SomeBytes(i < kFree ? (64 << 10) + i : (9 << 20) + 3, static_cast<unsigned>(i))));
    batch.existing = {"Taken_K5_" + std::to_string(kFree) + ".jpg"};
    batch.stopAfter = kFree;
    batch.stopAt = Moment::Shown;
#ifdef _WIN32
    constexpr int kNameTaken = 183;  // ERROR_ALREADY_EXISTS
#else
    constexpr int kNameTaken = EEXIST;
#endif
    for (const std::size_t copiesAtOnce : {1u, 2u, 4u, 8u}) {
        const Outcome outcome =
            RunBatch(batch, out.path() / ("at-once-" + std::to_string(copiesAtOnce)), copiesAtOnce);
        EXPECT_TRUE(outcome.stopCame);
        EXPECT_EQ(outcome.copies, kFree) << copiesAtOnce << " at once\n" << outcome;
        ASSERT_EQ(outcome.failures.size(), 1u) << copiesAtOnce << " at once\n" << outcome;
        EXPECT_TRUE(outcome.failures[0].starts_with(batch.sources[kFree] + " -> ") &&
                    outcome.failures[0].ends_with(" reason 0 code " + std::to_string(kNameTaken)))
            << outcome.failures[0];
    }
}

TEST(PipelinedBatch, TheErrorComesOnlyOnceEveryEarlierFileIsDone) {
    TempFolder in;
    TempFolder out;
    GeneratedBatch batch;
    for (unsigned i = 0; i < 200; ++i)
        batch.sources.push_back(in.Write(std::to_string(i) + "!xF_" + std::to_string(i) + ".tif",
                                         SomeBytes(100000, i)));
    batch.sources.push_back(in / "x!xGone_1.tif");
    batch.sources.push_back(in.Write("y!xAfter_1.tif", "after"));
    const Outcome atOnce = RunBatch(batch, out.path(), 8);
    EXPECT_EQ(atOnce.error, "2 File not found");
    ASSERT_EQ(atOnce.files.size(), 200u + 1);  // every earlier copy, and the "sub" folder
    EXPECT_EQ(atOnce.files.back(), "sub");
    EXPECT_EQ(atOnce.log.size(), 200u * 3);
}

#ifndef _WIN32
// What the copies made at once hold (open files, disk space) must not make a copy fail
// that the one-by-one batch makes: a copy that runs short is made again alone.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NAMECOPY_UNDER_ASAN 1
#endif
#endif

// Lets this process open only `more` files beyond those it holds now (call it in a child).
bool AllowOpenFilesBeyondThoseOpen(int more) {
    int open = 0;
    for (int fd = 0; fd < 1024; ++fd) open += ::fcntl(fd, F_GETFD) != -1;
    const rlimit few{static_cast<rlim_t>(open + more), static_cast<rlim_t>(open + more)};
    return ::setrlimit(RLIMIT_NOFILE, &few) == 0;
}

TEST(PipelinedBatch, FewOpenFilesAllowedStillCopyEveryFile) {
#ifdef NAMECOPY_UNDER_ASAN
    GTEST_SKIP() << "the sanitizers' own checks open descriptors, which this test runs out of";
#endif
    TempFolder in;
    TempFolder out;
    GeneratedBatch batch;
    for (unsigned i = 0; i < 300; ++i)
        batch.sources.push_back(in.Write(std::to_string(i) + "!xFew_" + std::to_string(i) + ".tif",
                                         SomeBytes(i * 300, i)));
    const Outcome oneByOne = RunBatch(batch, out.path() / "one", 1);
    ASSERT_EQ(oneByOne.copies, 300u);
    const int status = testing_support::RunInChild([&] {
        // Room for a few files beyond those open now: less than 8 copies at once hold.
        if (!AllowOpenFilesBeyondThoseOpen(8)) return 10;
        const Outcome atOnce = RunBatch(batch, out.path() / "at-once", 8);
        if (!(atOnce == oneByOne)) {
            std::ostringstream shown;
            shown << atOnce;
            std::fprintf(stderr, "at once:\n%s\n", shown.str().c_str());
            return 11;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// A stop asked for as a file is shown whose open finds no descriptor left, because the
// copies under way hold them: it is opened again once they are done, and logged and
// reported as one by one, whatever else ran short meanwhile.
TEST(PipelinedBatch, AStopWhileOpenFilesRunShortDropsNoFile) {
#ifdef NAMECOPY_UNDER_ASAN
    GTEST_SKIP() << "the sanitizers' own checks open descriptors, which this test runs out of";
#endif
    TempFolder in;
    TempFolder out;
    GeneratedBatch batch;
    for (unsigned i = 0; i < 30; ++i)
        batch.sources.push_back(
            in.Write(std::to_string(i) + "!xShort_" + std::to_string(i) + ".tif",
                     SomeBytes(1000 + i * 3000, i)));
    for (unsigned i = 8; i < 14; ++i)
        batch.existing.push_back("Short_K5_" + std::to_string(i) + ".jpg");
    const int status = testing_support::RunInChild([&] {
        if (!AllowOpenFilesBeyondThoseOpen(6)) return 10;
        std::string differences;
        for (const std::size_t stopAfter : {std::size_t{5}, std::size_t{11}}) {
            batch.stopAfter = stopAfter;
            const Outcome oneByOne = RunBatch(batch, out.path() / "one", 1);
            fs::remove_all(out.path() / "one");
            if (!oneByOne.error.empty() || oneByOne.log.size() != 3 * (stopAfter + 1)) return 12;
            for (int run = 0; run < 10; ++run)
                for (const std::size_t copiesAtOnce : {2u, 4u, 8u}) {
                    const Outcome atOnce = RunBatch(batch, out.path() / "at-once", copiesAtOnce);
                    fs::remove_all(out.path() / "at-once");
                    if (atOnce == oneByOne) continue;
                    std::ostringstream shown;
                    shown << "stop after " << stopAfter << ", " << copiesAtOnce << " at once:\n"
                          << atOnce << "--- one by one:\n"
                          << oneByOne;
                    differences += shown.str();
                }
        }
        if (differences.empty()) return 0;
        std::fprintf(stderr, "%s\n", differences.c_str());
        return 11;
    });
    EXPECT_EQ(status, 0);
}

// A full disk, for real: a small tmpfs in a mount namespace of our own. Copies made at
// once reserve space together; the one-by-one batch decides which ones fit.
// A small tmpfs at `where`, in user and mount namespaces of this process's own (call it
// in a child). False where the system allows neither.
bool MountSmallTmpfs(const std::string& where, const std::string& size) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("namecopy-test", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

TEST(PipelinedBatch, OnAFullDiskTheSameFilesFit) {
    TempFolder in;
    TempFolder out;
    GeneratedBatch batch;
    // Sizes of every kind, so that a later copy that takes the room first would leave an
    // earlier one without it.
    std::mt19937 random(7);
    for (unsigned i = 0; i < 150; ++i)
        batch.sources.push_back(in.Write(std::to_string(i) + "!xFull_" + std::to_string(i) + ".tif",
                                         SomeBytes(random() % 150000, i)));
    const std::string disk = out.MakeFolder("disk");
    const int status = testing_support::RunInChild([&] {
        if (!MountSmallTmpfs(disk, "1m")) return 77;
        const Outcome oneByOne = RunBatch(batch, fs::path(disk) / "one", 1);
        if (oneByOne.copies == 0 || oneByOne.failures.empty()) return 10;  // it must fill
        for (const std::size_t atOnce : {4u, 8u}) {
            fs::remove_all(fs::path(disk) / "one");
            // The same room for each run: the one-by-one run is made again after.
            const Outcome pipelined = RunBatch(batch, fs::path(disk) / "at-once", atOnce);
            fs::remove_all(fs::path(disk) / "at-once");
            const Outcome again = RunBatch(batch, fs::path(disk) / "one", 1);
            if (!(pipelined == again)) {
                std::ostringstream shown;
                shown << pipelined << "--- one by one:\n" << again;
                std::fprintf(stderr, "%s\n", shown.str().c_str());
                return 11;
            }
        }
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "no user and mount namespaces here";
    EXPECT_EQ(status, 0);
}

// A disk that another program fills while the batch runs: the room looked at as the batch
// began was plenty, so the copies are made at once, and those that run out of room while
// others are under way are made again alone, as is every file after them. The same
// copies fit and the same are refused as one by one.
TEST(PipelinedBatch, OnADiskFilledDuringTheBatchTheSameFilesFit) {
    TempFolder in;
    TempFolder out;
    GeneratedBatch batch;
    std::mt19937 random(11);
    for (unsigned i = 0; i < 60; ++i)
        batch.sources.push_back(
            in.Write(std::to_string(i) + "!xFills_" + std::to_string(i) + ".tif",
                     SomeBytes(8000 + random() % 150000, i)));
    // Once the first ten are made, room is left for about a third of the rest.
    batch.fillAt = 10;
    batch.roomLeft = 1500 << 10;
    const std::string disk = out.MakeFolder("disk");
    batch.filler = disk + "/filler";
    const int status = testing_support::RunInChild([&] {
        if (!MountSmallTmpfs(disk, "16m")) return 77;
        const Outcome oneByOne = RunBatch(batch, fs::path(disk) / "one", 1);
        fs::remove_all(fs::path(disk) / "one");
        // It must fill after the first ten, and copies must fit after that.
        if (oneByOne.failures.empty() || oneByOne.copies <= 10) return 10;
        std::string differences;
        for (const std::size_t copiesAtOnce : {2u, 4u, 8u, 16u}) {
            const fs::path folder = fs::path(disk) / ("at-once-" + std::to_string(copiesAtOnce));
            const Outcome atOnce = RunBatch(batch, folder, copiesAtOnce);
            fs::remove_all(folder);
            if (atOnce == oneByOne) continue;
            std::ostringstream shown;
            shown << copiesAtOnce << " at once:\n" << atOnce << "--- one by one:\n" << oneByOne;
            differences += shown.str();
        }
        if (differences.empty()) return 0;
        std::fprintf(stderr, "%s\n", differences.c_str());
        return 11;
    });
    if (status == 77) GTEST_SKIP() << "no user and mount namespaces here";
    EXPECT_EQ(status, 0) << (status == 10 ? "the disk did not fill midway" : "");
}

// A larger copy looks at its name before it is copied, to spare the work where the name
// is taken; a copy made at once looks before its turn, and what it sees then must not
// decide what it reports: a content that fails (larger than a file-size limit allows)
// where the name is taken by an earlier file of the batch is "exists", as one by one.
TEST(PipelinedBatch, AContentThatFailsBesideATakenNameGivesTheOneByOneReason) {
    TempFolder out;
    const int status = testing_support::RunInChild([&] {
        Mix mix;
        mix.largerPercent = 50;
        mix.fileSizeLimit = 160 << 10;
        Comparison comparison = CompareOnGeneratedBatches(out.path(), 30, 30, mix);
        return CompareInChild(comparison, comparison.refusedByCode[EFBIG] > 0 &&
                                              comparison.refusedByCode[EEXIST] > 0);
    });
    EXPECT_EQ(status, 0) << (status == 12 ? "no copy was too large beside a taken name" : "");
}

// Generated batches, taken names among them, onto a disk that fills: the same copies fit
// and the same are refused, for the same reasons.
TEST(PipelinedBatch, OnADiskThatFillsTakenNamesAndRoomGiveTheOneByOneOutcome) {
    TempFolder out;
    const std::string disk = out.MakeFolder("disk");
    const int status = testing_support::RunInChild([&] {
        if (!MountSmallTmpfs(disk, "3m")) return 77;
        Mix mix;
        mix.largerPercent = 30;
        mix.megabytesPercent = 10;
        Comparison comparison = CompareOnGeneratedBatches(disk, 20, 30, mix);
        return CompareInChild(comparison, comparison.refusedByCode[ENOSPC] > 0 &&
                                              comparison.refusedByCode[EEXIST] > 0);
    });
    if (status == 77) GTEST_SKIP() << "no user and mount namespaces here";
    EXPECT_EQ(status, 0) << (status == 12 ? "the disk never filled beside a taken name" : "");
}

// The disks of sticks, nearly full, through their FUSE drivers: FAT and exFAT write a
// copy under its own name, where a later copy that looks at the name early sees it
// even if that copy then fails and is removed.
class OntoANearlyFullStick : public testing::TestWithParam<testing_support::DiskKind> {};

TEST_P(OntoANearlyFullStick, TheSameCopiesAreMadeAndRefused) {
    const testing_support::FuseDisk disk(GetParam(), 40);
    if (!disk.mounted()) GTEST_SKIP() << NameOf(GetParam()) << ": " << disk.whyNot();
    // All but a few megabytes taken (fusefat tells no free space): a reserve is written,
    // then a filler until the disk is full, then the reserve is removed.
    const std::string block(1 << 20, 'f');
    const auto fill = [&](const std::string& name, std::size_t megabytes) {
        std::ofstream file(disk.Text() + name, std::ios::binary);
        for (std::size_t n = 0;
             n < megabytes && file.write(block.data(), static_cast<std::streamsize>(block.size()));
             ++n) {
        }
    };
    fill("reserve", 3);
    ASSERT_EQ(fs::file_size(disk.Text() + "reserve"), 3u << 20);
    fill("filler", 1000);
    ASSERT_TRUE(fs::remove(disk.Text() + "reserve"));
    // Two sources that reach one name: the earlier does not fit (in the room left, or
    // under a size limit), the later does, and it comes while the earlier is written.
    TempFolder in;
    GeneratedBatch batch;
    batch.sources = {in.Write("a!xTwice_1.tif", SomeBytes(4 << 20, 1)),
                     in.Write("b!xTwice_1.tif", SomeBytes(200 << 10, 2))};
    batch.holdAt = 1;
    batch.heldFor = "Twice_K5_1.jpg";
    Comparison comparison;
    Compare(batch, disk.Text() + "room", "one name, the earlier without room", true, comparison);
    batch.fileSizeLimit = 1 << 20;
    Compare(batch, disk.Text() + "limit", "one name, the earlier too large", true, comparison);
    // Copies larger than a size limit allows fail as they are written.
    Mix mix;
    mix.largerPercent = 40;
    mix.megabytesPercent = 10;
    mix.fileSizeLimit = 1 << 20;
    const Comparison generated = CompareOnGeneratedBatches(disk.Text(), 8, 30, mix);
    comparison.differences += generated.differences;
    comparison.copied += generated.copied;
    for (const auto& [code, count] : generated.refusedByCode)
        comparison.refusedByCode[code] += count;
    EXPECT_TRUE(comparison.differences.empty()) << comparison.differences;
    EXPECT_GT(comparison.copied, 0u);
    std::size_t refusedForRoom = 0;
    for (const auto& [code, count] : comparison.refusedByCode)
        if (code != EEXIST) refusedForRoom += count;
    EXPECT_GT(refusedForRoom, 0u) << "the disk never filled";
}

INSTANTIATE_TEST_SUITE_P(Disks, OntoANearlyFullStick,
                         testing::Values(testing_support::DiskKind::Fat32,
                                         testing_support::DiskKind::ExFat,
                                         testing_support::DiskKind::Ntfs),
                         [](const auto& paramInfo) {
                             return std::string(NameOf(paramInfo.param));
                         });

// A nearly full NTFS disk: several temporaries at once take a little more of the disk
// than one at a time (its index of names grows), which must not cost the last copy that
// fits one by one. The room left is swept in steps of a cluster, so that one step falls
// where that little more would matter.
TEST(PipelinedBatch, OntoANearlyFullNtfsDiskTheSameCopiesFit) {
    const testing_support::FuseDisk disk(testing_support::DiskKind::Ntfs, 40);
    if (!disk.mounted()) GTEST_SKIP() << "Ntfs: " << disk.whyNot();
    TempFolder in;
    GeneratedBatch batch;
    for (int i = 0; i < 20; ++i)
        batch.sources.push_back(in.Write(std::to_string(i) + "!xRoom_" + std::to_string(i) + ".tif",
                                         SomeBytes(200 << 10, static_cast<unsigned>(i))));
    const auto freeBytes = [&] {
        struct statvfs room {};
        return ::statvfs(disk.Text().c_str(), &room) == 0
                   ? std::uint64_t{room.f_bavail} * room.f_frsize
                   : 0;
    };
    std::string differences;
    std::size_t fewer = 0;
    for (std::uint64_t step = 0; step < 16; ++step) {
        // Room for 15 of the copies, and `step` clusters more.
        const std::uint64_t room = 15 * (200 << 10) + step * 4096;
        const std::string filler = disk.Text() + "filler";
        fs::remove(filler);
        const std::uint64_t now = freeBytes();
        ASSERT_GT(now, room);
        std::ofstream(filler, std::ios::binary) << std::string(now - room, 'f');
        const fs::path base = fs::path(disk.Text()) / ("step-" + std::to_string(step));
        const Outcome oneByOne = RunBatch(batch, base / "one", 1);
        fs::remove_all(base / "one");
        for (const std::size_t copiesAtOnce : {4u, 16u}) {
            const fs::path folder = base / ("at-once-" + std::to_string(copiesAtOnce));
            const Outcome atOnce = RunBatch(batch, folder, copiesAtOnce);
            fs::remove_all(folder);
            if (atOnce == oneByOne) continue;
            fewer += atOnce.copies < oneByOne.copies;
            std::ostringstream shown;
            shown << "room " << room << ", " << copiesAtOnce << " at once: " << atOnce.copies
                  << " copies, one by one " << oneByOne.copies << "\n";
            differences += shown.str();
        }
        fs::remove_all(base);
    }
    EXPECT_EQ(differences, "") << fewer << " runs made fewer copies at once";
}

// On a disk that ignores case (FAT, exFAT), a later copy's early look at a name that
// differs only in case from the one an earlier copy is writing is kept a while by FUSE;
// the later copy's turn must see the name as it is then: the earlier copy failed (larger
// than a size limit allows) and went, so the later is made; or the earlier was made
// whole, so the later is "exists".
class OntoADiskThatIgnoresCase : public testing::TestWithParam<testing_support::DiskKind> {};

TEST_P(OntoADiskThatIgnoresCase, ACaseVariantOfANameBeingWrittenGetsTheOneByOneOutcome) {
    const testing_support::FuseDisk disk(GetParam(), 64);
    if (!disk.mounted()) GTEST_SKIP() << NameOf(GetParam()) << ": " << disk.whyNot();
    TempFolder in;
    GeneratedBatch batch;
    batch.sources = {in.Write("a!xSMITH_2.tif", SomeBytes(3 << 20, 1)),
                     in.Write("b!xSmith_2.tif", SomeBytes(300000, 2))};
    batch.holdAt = 1;
    batch.heldFor = "SMITH_K5_2.jpg";
    batch.fileSizeLimit = 2 << 20;
    Comparison comparison;
    Compare(batch, disk.Text() + "failing", "the earlier fails", true, comparison);
    batch.sources[0] = in.Write("c!xSMITH_2.tif", SomeBytes(1 << 20, 3));
    batch.fileSizeLimit = 0;
    Compare(batch, disk.Text() + "whole", "the earlier is whole", true, comparison);
    EXPECT_TRUE(comparison.differences.empty()) << comparison.differences;
    EXPECT_EQ(comparison.copied, 2u) << "one copy made of each pair, one by one";
    EXPECT_EQ(comparison.refusedByCode[EFBIG], 1u);
    EXPECT_EQ(comparison.refusedByCode[EEXIST], 1u);
}

INSTANTIATE_TEST_SUITE_P(Disks, OntoADiskThatIgnoresCase,
                         testing::Values(testing_support::DiskKind::Fat32,
                                         testing_support::DiskKind::ExFat),
                         [](const auto& paramInfo) {
                             return std::string(NameOf(paramInfo.param));
                         });

TEST(PipelinedBatch, OnAFilesystemThatIgnoresCaseTheEarlierSourceWinsTheName) {
    // A filesystem that ignores case: FAT through its FUSE driver.
    const testing_support::FuseDisk fat(testing_support::DiskKind::Fat32, 64);
    if (!fat.mounted()) GTEST_SKIP() << "Fat32: " << fat.whyNot();
    const Comparison comparison = CompareOnGeneratedBatches(fat.Text(), 8, 30);
    EXPECT_TRUE(comparison.differences.empty()) << comparison.differences;
    if (comparison.copied == 0 && !testing::Test::HasFailure())
        GTEST_SKIP() << "the file layer published no copy on FAT, so there was nothing to compare";
}
#endif

}  // namespace
}  // namespace namecopy
