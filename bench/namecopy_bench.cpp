// Our batch against `cp -n` on the same files, side by side, on one filesystem, then
// the same on tmpfs, where no disk is in the way and only what each file costs counts,
// then on images of other filesystems (xfs and btrfs unless told otherwise), each made
// in the temporary folder and mounted through a loop device (which needs root).
//
//   namecopy_bench [--dir FOLDER] [--tmpfs FOLDER | --no-tmpfs] [--fs xfs,btrfs,ext4 | --fs none]
//                  [--sets large,lab,medium,small] [--pairs N] [--copies-at-once N] [--sweep]
//                  [--sources FOLDER] [--cold] [--fewer N]
//
// For each data set it runs a warm-up pair, then N pairs of (our batch, cp -n), each
// into an empty folder, and prints the median wall times, their ratio, how many copies
// the batch made at once, and our peak RSS. --copies-at-once 0 (the default) lets the
// batch choose, as the program does; 1 is the one-by-one batch. --sweep runs the pairs
// for every number of copies at once from 1 to twice the cores this program may use,
// and prints the ratio of each beside the batch's own choice. --sources makes the sets'
// sources in that folder instead of beside the copies; --cold drops their pages from the
// cache before every run, so that they are read from their disk; --fewer N makes every
// set N times fewer files.

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "batch/copy_batch.h"
#include "batch/file_layer.h"
#include "batch/threads.h"
#include "bench/median.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namecopy::bench::Median;

namespace {

struct DataSet {
    std::string name;
    std::size_t files;
    std::size_t fileSize;
};

const DataSet kDataSets[] = {
    {"large", 1, std::size_t{1} << 30},
    {"lab", 150, std::size_t{12} << 20},  // a lab's batch of scans
    {"medium", 2000, 256 << 10},
    {"small", 20000, 4 << 10},
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "namecopy_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

// Names that give the rule work to do: a cut after "!", a "$" and a "+" to replace.
std::string SourceName(std::size_t i) {
    char name[64];
    std::snprintf(name, sizeof name, "%06zu!2Order_%zu$x+1.tif", i, i);
    return name;
}

// Writes the set's files with one reused buffer of varied bytes.
std::vector<std::string> MakeDataSet(const fs::path& folder, const DataSet& set) {
    fs::create_directories(folder);
    std::vector<char> block(std::min<std::size_t>(set.fileSize, 1 << 20));
    std::mt19937_64 random(42);
    for (char& byte : block) byte = static_cast<char>(random());
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < set.files; ++i) {
        const std::string path = (folder / SourceName(i)).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) Fail(path);
        block[0] = static_cast<char>(i);  // no two files alike
        for (std::size_t written = 0; written < set.fileSize;) {
            const std::size_t chunk = std::min(block.size(), set.fileSize - written);
            const ssize_t n = ::write(fd, block.data(), chunk);
            if (n <= 0) Fail(path);
            written += static_cast<std::size_t>(n);
        }
        ::close(fd);
        paths.push_back(path);
    }
    return paths;
}

// Waits until the disk under `folder` has nothing in flight: the write-back of earlier
// runs and the discards of their removed files must not land on the next run's time.
void Settle(const fs::path& folder) {
    ::sync();
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return;
    const std::string statFile = "/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                                 std::to_string(minor(status.st_dev)) + "/stat";
    for (int idle = 0, tries = 0; idle < 3 && tries < 500; ++tries) {
        std::ifstream stat(statFile);
        long field = 0, inFlight = -1;
        for (int i = 0; i < 9 && (stat >> field); ++i) inFlight = field;
        if (!stat) return;  // no such statistics here: the sync has to do
        idle = inFlight == 0 ? idle + 1 : 0;
        ::usleep(20000);
    }
}

void Empty(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    Settle(folder);
}

double Seconds(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void RunOurs(const std::vector<std::string>& sources, const fs::path& target,
             std::size_t copiesAtOnce) {
    std::vector<std::string> log;  // the lines a window would show
    std::size_t failed = 0;
    namecopy::BatchEvents events;
    events.appendLine = [&log](const std::string& line) { log.push_back(line); };
    events.copyFailed = [&failed](const namecopy::CopyFailure&) { ++failed; };
    namecopy::CopyBatch(sources, "K5", (target / "").string(), events, copiesAtOnce);
    if (failed != 0) {
        std::fprintf(stderr, "namecopy_bench: %zu copies failed\n", failed);
        std::exit(2);
    }
}

// cp -n of the same paths, as a shell hands them over for "cp -n FILES... FOLDER".
void RunCp(const std::vector<std::string>& sources, const fs::path& target) {
    std::vector<char*> argv{const_cast<char*>("cp"), const_cast<char*>("-n"),
                            const_cast<char*>("-t")};
    std::string targetText = target.string();
    argv.push_back(targetText.data());
    argv.push_back(const_cast<char*>("--"));
    std::vector<std::string> owned(sources);
    for (std::string& source : owned) argv.push_back(source.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp("cp", argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "namecopy_bench: cp failed (%d)\n", status);
        std::exit(2);
    }
}

long PeakRssKiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool IsTmpfs(const fs::path& folder) {
    struct statfs status {};
    return ::statfs(folder.c_str(), &status) == 0 && status.f_type == TMPFS_MAGIC;
}

// Where the sets' sources are made (empty: beside the copies, in the folder the sets
// run in), and whether their pages are dropped from the cache before every run, so
// that each run reads them from their disk.
// `fewer` divides the number of files of every set (a disk that seeks takes long).
struct SourceSettings {
    fs::path folder;
    bool cold = false;
    std::size_t fewer = 1;
};
SourceSettings sourceSettings;

// Drops the (written out) pages of every source from the cache.
void Evict(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Fail(path);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The median times of `pairs` pairs of (our batch, cp -n) on `paths`, after a warm-up
// pair; each side runs first in every other pair, so that neither always follows the
// other's write-back. `print` shows every pair.
std::pair<double, double> TimePairs(const std::vector<std::string>& paths, const fs::path& ours,
                                    const fs::path& theirs, int pairs, std::size_t copiesAtOnce,
                                    bool print) {
    std::vector<double> oursTimes, cpTimes;
    for (int pair = 0; pair <= pairs; ++pair) {  // pair 0 is the warm-up
        double oursTime = 0, cpTime = 0;
        const auto runOurs = [&] {
            Empty(ours);
            if (sourceSettings.cold) Evict(paths);
            oursTime = Seconds([&] { RunOurs(paths, ours, copiesAtOnce); });
        };
        const auto runCp = [&] {
            Empty(theirs);
            if (sourceSettings.cold) Evict(paths);
            cpTime = Seconds([&] { RunCp(paths, theirs); });
        };
        if (pair % 2) {
            runOurs();
            runCp();
        } else {
            runCp();
            runOurs();
        }
        if (pair == 0) continue;
        if (print) std::printf("  pair %d: ours %.3f s, cp -n %.3f s\n", pair, oursTime, cpTime);
        oursTimes.push_back(oursTime);
        cpTimes.push_back(cpTime);
    }
    return {Median(oursTimes), Median(cpTimes)};
}

// Every wanted set in a fresh folder under `dir`; gives the ratio of each. With `sweep`,
// each set is run with every number of copies at once up to twice the cores.
std::map<std::string, double> RunSets(const fs::path& dir, const std::vector<std::string>& wanted,
                                      int pairs, std::size_t copiesAtOnce, bool sweep) {
    std::map<std::string, double> ratios;
    for (DataSet set : kDataSets) {
        if (std::find(wanted.begin(), wanted.end(), set.name) == wanted.end()) continue;
        set.files = std::max<std::size_t>(1, set.files / sourceSettings.fewer);
        const fs::path sources =
            (sourceSettings.folder.empty() ? dir : sourceSettings.folder) / set.name;
        const fs::path ours = dir / (set.name + "-ours");
        const fs::path theirs = dir / (set.name + "-cp");
        std::printf("%s: making %zu files of %zu KiB\n", set.name.c_str(), set.files,
                    set.fileSize >> 10);
        std::fflush(stdout);
        const std::vector<std::string> paths = MakeDataSet(sources, set);
        ::sync();
        fs::create_directories(ours);
        const std::size_t chosen = namecopy::CopiesAtOnceFor(paths, (ours / "").string());
        const std::size_t atOnce = copiesAtOnce != 0 ? copiesAtOnce : chosen;

        if (sweep) {
            const std::size_t most = 2 * namecopy::file_layer::CoresForThisProgram();
            std::printf(
                "%s: copies at once, ratio to cp -n (medians of %d pairs); the batch "
                "chooses %zu\n",
                set.name.c_str(), pairs, chosen);
            for (std::size_t n = 1; n <= most; ++n) {
                const auto [oursMedian, cpMedian] = TimePairs(paths, ours, theirs, pairs, n, false);
                std::printf("  sweep %s %zu: ours %.3f s, cp -n %.3f s, ratio %.2f%s\n",
                            set.name.c_str(), n, oursMedian, cpMedian, oursMedian / cpMedian,
                            n == chosen ? "  (the batch's choice)" : "");
                std::fflush(stdout);
            }
        }

        const long rssBefore = PeakRssKiB();
        const auto [oursMedian, cpMedian] =
            TimePairs(paths, ours, theirs, pairs, copiesAtOnce, true);
        ratios[set.name] = oursMedian / cpMedian;
        std::printf(
            "%s: ours %.3f s, cp -n %.3f s (medians of %d), ratio %.2f, "
            "%zu copies at once, peak RSS %ld KiB (before the runs %ld KiB)\n",
            set.name.c_str(), oursMedian, cpMedian, pairs, ratios[set.name], atOnce, PeakRssKiB(),
            rssBefore);
        std::fflush(stdout);
        fs::remove_all(ours);
        fs::remove_all(theirs);
        fs::remove_all(sources);
    }
    return ratios;
}

// A folder of our own under `parent`, removed by the caller.
fs::path MakeOwnFolder(const fs::path& parent) {
    std::string pattern = (parent / "namecopy-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) Fail(pattern);
    return pattern;
}

// Runs a shell command quietly; true when it succeeded.
bool Shell(const std::string& command) {
    std::fflush(stdout);
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A filesystem of `type` made in an image file in `parent`, mounted through a loop device
// in a folder of its own for as long as it lives. Needs root and the type's mkfs.
class ImageFilesystem {
public:
    ImageFilesystem(const std::string& type, const fs::path& parent, std::uintmax_t bytes) {
        if (::geteuid() != 0) {
            why_ = "a loop device needs root";
            return;
        }
        if (!Shell("command -v mkfs." + type)) {
            why_ = "no mkfs." + type + " here";
            return;
        }
        folder_ = MakeOwnFolder(parent);
        image_ = folder_.string() + ".img";
        const std::string force = type == "ext4" ? "-F" : "-f";
        const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;  // sparse
        if (fd >= 0) ::close(fd);
        if (!sized || !Shell("mkfs." + type + " -q " + force + " '" + image_ + "'")) {
            why_ = "mkfs." + type + " failed";
            return;
        }
        FILE* const attach = ::popen(("losetup --find --show '" + image_ + "'").c_str(), "r");
        char device[64] = {};
        if (attach && std::fgets(device, sizeof device, attach)) device_ = device;
        if (attach) ::pclose(attach);
        if (!device_.empty() && device_.back() == '\n') device_.pop_back();
        if (device_.empty()) {
            why_ = "no loop device could be had";
            return;
        }
        if (!Shell("mount '" + device_ + "' '" + folder_.string() + "'")) {
            why_ = "the image could not be mounted";
            return;
        }
        mounted_ = true;
    }
    ~ImageFilesystem() {
        if (mounted_) Shell("umount '" + folder_.string() + "'");
        if (!device_.empty()) Shell("losetup -d '" + device_ + "'");
        if (!image_.empty()) ::unlink(image_.c_str());
        if (!folder_.empty()) ::rmdir(folder_.c_str());
    }
    ImageFilesystem(const ImageFilesystem&) = delete;
    ImageFilesystem& operator=(const ImageFilesystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }  // when it is not mounted
    const fs::path& folder() const { return folder_; }
    const std::string& device() const { return device_; }

private:
    fs::path folder_;
    std::string image_;
    std::string device_;
    std::string why_;
    bool mounted_ = false;
};

// Room for the wanted sets, our copies and cp's at once, and the filesystem's own.
std::uintmax_t ImageSizeFor(const std::vector<std::string>& wanted) {
    std::uintmax_t largest = 0;
    for (const DataSet& set : kDataSets)
        if (std::find(wanted.begin(), wanted.end(), set.name) != wanted.end())
            largest = std::max<std::uintmax_t>(largest, set.files * (set.fileSize + 4096));
    return 3 * largest + (std::uintmax_t{1} << 30);
}

void PrintRatios(const char* where, const std::map<std::string, double>& ratios) {
    std::printf("copy vs cp -n, %s:", where);
    for (const DataSet& set : kDataSets)
        if (ratios.count(set.name)) std::printf(" %s %.2f", set.name.c_str(), ratios.at(set.name));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir, tmpfs = "/dev/shm";
    bool onTmpfs = true;
    std::vector<std::string> wanted = {"large", "lab", "medium", "small"};
    std::vector<std::string> images = {"xfs", "btrfs"};
    bool sweep = false;
    int pairs = 5;
    std::size_t copiesAtOnce = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--dir" && hasValue) {
            dir = argv[++i];
        } else if (arg == "--tmpfs" && hasValue) {
            tmpfs = argv[++i];
        } else if (arg == "--no-tmpfs") {
            onTmpfs = false;
        } else if (arg == "--sets" && hasValue) {
            wanted.clear();
            std::stringstream list(argv[++i]);
            for (std::string name; std::getline(list, name, ',');) wanted.push_back(name);
        } else if (arg == "--fs" && hasValue) {
            images.clear();
            std::stringstream list(argv[++i]);
            for (std::string name; std::getline(list, name, ',');)
                if (name != "none" && !name.empty()) images.push_back(name);
        } else if (arg == "--pairs" && hasValue) {
            pairs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--sources" && hasValue) {
            sourceSettings.folder = argv[++i];
        } else if (arg == "--fewer" && hasValue) {
            sourceSettings.fewer = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
        } else if (arg == "--cold") {
            sourceSettings.cold = true;
        } else if (arg == "--sweep") {
            sweep = true;
        } else if (arg == "--copies-at-once" && hasValue) {
            copiesAtOnce = static_cast<std::size_t>(std::max(0, std::atoi(argv[++i])));
        } else {
            std::fprintf(stderr,
                         "usage: namecopy_bench [--dir FOLDER] [--tmpfs FOLDER | --no-tmpfs] "
                         "[--fs xfs,btrfs,ext4 | --fs none] [--sets large,lab,medium,small] "
                         "[--pairs N] [--copies-at-once N] [--sweep] [--sources FOLDER] "
                         "[--cold] [--fewer N]\n");
            return 2;
        }
    }
    const bool ownDir = dir.empty();
    if (ownDir) dir = MakeOwnFolder(fs::temp_directory_path());

    std::printf("== on the disk of %s\n", dir.c_str());
    const std::map<std::string, double> onDisk = RunSets(dir, wanted, pairs, copiesAtOnce, sweep);
    if (ownDir) fs::remove_all(dir);

    std::map<std::string, double> inMemory;
    if (onTmpfs && !IsTmpfs(tmpfs)) {
        std::printf("== no tmpfs at %s: its runs are left out\n", tmpfs.c_str());
        onTmpfs = false;
    }
    if (onTmpfs) {
        const fs::path own = MakeOwnFolder(tmpfs);
        std::printf("== on tmpfs, in %s\n", own.c_str());
        inMemory = RunSets(own, wanted, pairs, copiesAtOnce, sweep);
        fs::remove_all(own);
    }

    std::vector<std::pair<std::string, std::map<std::string, double>>> onImages;
    for (const std::string& type : images) {
        const ImageFilesystem image(type, fs::temp_directory_path(), ImageSizeFor(wanted));
        if (!image.mounted()) {
            std::printf("== no %s image: %s; its runs are left out\n", type.c_str(),
                        image.why().c_str());
            continue;
        }
        std::printf("== on %s, an image on %s in %s\n", type.c_str(), image.device().c_str(),
                    image.folder().c_str());
        onImages.emplace_back(type, RunSets(image.folder(), wanted, pairs, copiesAtOnce, sweep));
    }

    PrintRatios("disk", onDisk);
    if (onTmpfs) PrintRatios("tmpfs", inMemory);
    for (const auto& [type, ratios] : onImages) PrintRatios(type.c_str(), ratios);
    return 0;
}
