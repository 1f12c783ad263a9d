#pragma once
// Files of the user's at a copy's target name that begin as its source does, or hold what
// a copy ended midway might: each is somebody's file, never an unfinished copy of ours.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "batch/copy_batch.h"
#include "temp_folder.h"

namespace namecopy::testing_support {

struct SomebodysFile {
    const char* what;
    std::string source;
    std::string theirs;
    std::uintmax_t holeTo = 0;  // the file is then made this long by a hole
};

inline std::vector<SomebodysFile> SomebodysFiles() {
    const std::string source = SomeBytes(200000, 3);
    return {
        {"an empty file", source, ""},
        {"the source's first 1,000 bytes", source, source.substr(0, 1000)},
        {"the first 64 KiB, then other bytes, shorter", source,
         source.substr(0, 65536) + SomeBytes(10000, 9)},
        {"the first 100,000 bytes, then zeros to its size", source,
         source.substr(0, 100000) + std::string(100000, '\0')},
        {"the source's start, then a hole to its size", source, source.substr(0, 4096),
         source.size()},
        {"1,000 zeros, of an all-zero source", std::string(100000, '\0'), std::string(1000, '\0')},
        {"the first 10 bytes of a 40-byte source", source.substr(0, 40), source.substr(0, 10)},
    };
}

// Runs one batch of every case's source, each reaching a name where the user's file of
// that case stands (from `in` into `target`, a folder text), with `copiesAtOnce`. Gives
// what did not hold, "" when each was reported as "exists" and left as it was. A case
// whose file the filesystem cannot hold as made (a hole) is left out.
inline std::string EachSomebodysFileExists(const TempFolder& in, const std::string& target,
                                           std::size_t copiesAtOnce) {
    namespace fs = std::filesystem;
    const std::vector<SomebodysFile> cases = SomebodysFiles();
    std::vector<std::string> sources, theirs;
    std::vector<std::size_t> made;  // the cases, by their number
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const std::string number = std::to_string(n);
        const std::string path = in.Write(number + "!xTheirs_" + number + ".tif", cases[n].source);
        // The source's time is not the file's: a copy of it would have the source's.
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24 * 400));
        const std::string file = target + "Theirs_K5_" + number + ".jpg";
        std::ofstream(PathOf(file), std::ios::binary) << cases[n].theirs;
        std::error_code unsupported;
        if (cases[n].holeTo != 0) fs::resize_file(PathOf(file), cases[n].holeTo, unsupported);
        if (unsupported) {
            fs::remove(PathOf(file));
            continue;
        }
        sources.push_back(path);
        theirs.push_back(ReadFile(file));
        made.push_back(n);
    }
    std::vector<CopyFailure> failures;
    BatchEvents events;
    events.copyFailed = [&](const CopyFailure& failure) { failures.push_back(failure); };
    CopyBatch(sources, "K5", target, events, copiesAtOnce);

    std::string wrong;
    for (std::size_t n = 0; n < sources.size(); ++n) {
        const SomebodysFile& file = cases[made[n]];
        const std::string there = target + "Theirs_K5_" + std::to_string(made[n]) + ".jpg";
        CopyFailureReason reason = CopyFailureReason::Other;
        bool reported = false;
        for (const CopyFailure& failure : failures)
            if (failure.source == sources[n]) reason = failure.reason, reported = true;
        if (!reported)
            wrong += std::string(file.what) + ": not reported\n";
        else if (reason != CopyFailureReason::TargetExists)
            wrong += std::string(file.what) + ": reason " +
                     std::to_string(static_cast<int>(reason)) + ", not \"exists\"\n";
        if (ReadFile(there) != theirs[n]) wrong += std::string(file.what) + ": changed\n";
    }
    return wrong;
}

}  // namespace namecopy::testing_support
