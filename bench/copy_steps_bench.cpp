// What each step of a small copy costs beyond cp -n's own, on the filesystem of a folder:
// the system calls of one copy, made for many small files, a step at a time.
//
//   copy_steps_bench [--dir FOLDER] [--files N] [--runs N]
//
// cp -n's copy is: open the source, look at it, create the target under its name, copy
// in the kernel until the end, close both. Each line adds one of our steps to that, the
// last adds them all; the variants take turns run by run, and each prints the median
// microseconds a file and the difference to cp -n's copy.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/median.h"

namespace fs = std::filesystem;

namespace {

enum Step : unsigned {
    kUnnamed = 1,   // an unnamed temporary, linked to its name once whole
    kRenamed = 2,   // a hidden temporary, renamed to its name without replacing
    kLocked = 4,    // a shared lock on the source
    kTimed = 8,     // the source's times given to the copy
    kTyped = 16,    // the source's filesystem asked for its type
    kLookedAt = 32  // the source looked at again before and after its content
};

struct Variant {
    const char* what;
    unsigned steps;
};

const Variant kVariants[] = {
    {"cp -n's copy", 0},
    {"+ unnamed temporary, linked", kUnnamed},
    {"+ hidden temporary, renamed", kRenamed},
    {"+ shared lock on the source", kLocked},
    {"+ the source's times kept", kTimed},
    {"+ the source's filesystem type", kTyped},
    {"+ the source looked at twice", kLookedAt},
    {"all of ours (unnamed, lock, times, type, looks)",
     kUnnamed | kLocked | kTimed | kTyped | kLookedAt},
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "copy_steps_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

// Copies every source into `folder` with `steps`; gives the seconds it took.
double CopyAll(const std::vector<std::string>& sources, const fs::path& folder, unsigned steps) {
    fs::remove_all(folder);
    fs::create_directory(folder);
    ::sync();
    const int target = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (target < 0) Fail(folder);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const int in = ::open(sources[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat source {};
        if (in < 0 || ::fstat(in, &source) != 0) Fail(sources[i]);
        if (steps & kLocked) ::flock(in, LOCK_SH | LOCK_NB);
        const std::string name = std::to_string(i) + ".jpg";
        const std::string hidden = "." + name + ".tmp";
        const int out =
            steps & kUnnamed ? ::openat(target, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644)
            : steps & kRenamed
                ? ::openat(target, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                : ::openat(target, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0) Fail(name);
        struct statfs filesystem {};
        if (steps & kTyped) ::fstatfs(in, &filesystem);
        struct stat look {};
        if (steps & kLookedAt) ::fstat(in, &look);
        for (;;) {  // to the end, as both copies go
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 20, 0);
            if (n < 0) Fail(name);
            if (n == 0) break;
        }
        if (steps & kLookedAt) ::fstat(in, &look);
        if (steps & kTimed) {
            const struct timespec times[2] = {source.st_atim, source.st_mtim};
            ::futimens(out, times);
        }
        if ((steps & kUnnamed) && ::linkat(out, "", target, name.c_str(), AT_EMPTY_PATH) != 0)
            Fail(name);
        if ((steps & kRenamed) &&
            ::renameat2(target, hidden.c_str(), target, name.c_str(), RENAME_NOREPLACE) != 0)
            Fail(name);
        ::close(out);
        ::close(in);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(target);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = fs::temp_directory_path();
    std::size_t files = 10000;
    int runs = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--files" && i + 1 < argc) {
            files = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: copy_steps_bench [--dir FOLDER] [--files N] [--runs N]\n");
            return 2;
        }
    }
    std::string pattern = (dir / "namecopy-steps-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) Fail(pattern);
    const fs::path own = pattern;
    std::vector<std::string> sources;
    std::vector<char> bytes(4096);
    for (std::size_t i = 0; i < files; ++i) {
        const std::string path = (own / ("source-" + std::to_string(i))).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        bytes[0] = static_cast<char>(i);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != 4096) Fail(path);
        ::close(fd);
        sources.push_back(path);
    }
    ::sync();

    std::vector<std::vector<double>> times(std::size(kVariants));
    for (int run = 0; run <= runs; ++run)  // run 0 is the warm-up
        for (std::size_t v = 0; v < std::size(kVariants); ++v) {
            const double seconds = CopyAll(sources, own / "copies", kVariants[v].steps);
            if (run > 0) times[v].push_back(seconds);
        }
    std::printf("%zu files of 4 KiB in %s, medians of %d runs:\n", files, dir.c_str(), runs);
    const double plain = namecopy::bench::Median(times[0]) * 1e6 / static_cast<double>(files);
    for (std::size_t v = 0; v < std::size(kVariants); ++v) {
        const double each = namecopy::bench::Median(times[v]) * 1e6 / static_cast<double>(files);
        std::printf("  %-48s %6.1f us a file (%+5.1f)\n", kVariants[v].what, each, each - plain);
    }
    fs::remove_all(own);
    return 0;
}
