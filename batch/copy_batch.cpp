#include "batch/copy_batch.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "batch/copy_pool.h"
#include "batch/file_layer.h"
#include "batch/guarded_events.h"
#include "batch/one_by_one.h"
#include "batch/threads.h"

namespace namecopy {

namespace {

// Copies made at once hold a little more of the disk than one at a time, for their
// temporaries together (on NTFS 8 KiB more was taken for the same files, and the last
// copy that fits one by one did not fit). Where the room left is near what the batch
// takes, it is copied one at a time, which is what decides which copies fit.
bool RoomIsShortAtOnce(const std::vector<std::string>& sourcePaths, std::string_view targetFolder,
                       std::size_t copiesAtOnce) {
    constexpr std::uint64_t kHeldByACopyUnderWay = 64 << 10;
    // The folder of a name joined to the folder text: that text up to its last separator.
    return file_layer::RoomIsShortFor(sourcePaths, std::string(targetFolder) + "x",
                                      copiesAtOnce * kHeldByACopyUnderWay);
}

void CopyFiles(const std::vector<std::string>& sourcePaths, std::string_view prefix,
               std::string_view targetFolder, batch_detail::GuardedEvents& events,
               std::size_t copiesAtOnce, file_layer::TargetFolders& folders) {
    // On one core, or a quota of one CPU, copiers only take turns with the thread that
    // opens the files, and every hand-over costs: 20,000 small files took 1.7 times as
    // long under a quota of one CPU with one copier beside that thread.
    if (copiesAtOnce <= 1 || file_layer::CoresForThisProgram() < 2 ||
        RoomIsShortAtOnce(sourcePaths, targetFolder, copiesAtOnce)) {
        batch_detail::CopyOneByOne(0, sourcePaths, prefix, targetFolder, folders, events);
    } else {
        batch_detail::CopyPipelined(sourcePaths, prefix, targetFolder, events, copiesAtOnce,
                                    folders);
    }
}

// The size of the first source (UTF-8, as every path); 0 when it cannot be told.
std::uintmax_t SizeOfFirst(const std::vector<std::string>& sourcePaths) {
    const std::string& first = sourcePaths.front();
    std::error_code unknown;
    const std::uintmax_t size =
        std::filesystem::file_size(std::u8string(first.begin(), first.end()), unknown);
    return unknown ? 0 : size;
}

}  // namespace

std::size_t CopiesAtOnceFor(const std::vector<std::string>& sourcePaths,
                            std::string_view targetFolder) {
    if (sourcePaths.size() < 2) return 1;
    // Clones are made one after the other by the filesystem: 2,000 files of 256 KiB took
    // half as long again four at once as one at a time on xfs, five times as long on btrfs.
    // The folder of a name joined to the folder text: that text up to its last separator.
    if (file_layer::ClonesInto(sourcePaths.front(), std::string(targetFolder) + "x")) return 1;
    // Sources read at once from a disk that seeks send its arm from one file to the
    // other. Measured on one that paid 8 ms a seek, one at a time against four at once:
    // 12 MiB scans took 0.95 of cp's time against 1.41 with the copies on another disk,
    // 1.06 against 3.04 with the copies on it too, where 256 KiB files took 1.08 against
    // 4.09 (the copies are written out to it meanwhile); 256 KiB files copied to another
    // disk, and 4 KiB files anywhere, took a tenth less at once. Copies into a disk that
    // seeks, from another, go to the system's cache: at once was faster for every size.
    if (file_layer::SeeksAreSlow(sourcePaths.front())) {
        constexpr std::uintmax_t kLarge = std::uintmax_t{8} << 20, kSmall = 64 << 10;
        const std::uintmax_t size = SizeOfFirst(sourcePaths);
        if (size >= kLarge ||
            (size >= kSmall && file_layer::SeeksAreSlow(std::string(targetFolder) + "x")))
            return 1;
    }
    // Each copier and the thread that opens the sources want a core of their own. The
    // batch starts as many copiers as small files need (four did best here) and more for
    // large files: 150 scans of 12 MiB took a third less with 14 than with 8 on 15 cores;
    // on two cores one copier beside the opening thread made 20,000 small files a fifth
    // faster than one thread doing both, and on one core there is nothing to share.
    const std::size_t cores = file_layer::CoresForThisProgram();
    return cores < 2 ? 1 : std::clamp<std::size_t>(cores - 1, 2, 16);
}

void CopyBatch(const std::vector<std::string>& sourcePaths, std::string_view prefix,
               std::string_view targetFolder, const BatchEvents& events, std::size_t copiesAtOnce) {
    if (copiesAtOnce == 0) copiesAtOnce = CopiesAtOnceFor(sourcePaths, targetFolder);
    // The folder of a name joined to the folder text: that text up to its last separator.
    const std::string inTheFolder = std::string(targetFolder) + "x";
    if (!sourcePaths.empty()) file_layer::RemoveStaleTemporaries(inTheFolder);
    const bool removable = !sourcePaths.empty() && file_layer::OnRemovableDisk(inTheFolder);

    file_layer::TargetFolders folders;
    batch_detail::GuardedEvents guarded(events);
    // What an event threw comes first: it is what stopped the batch.
    const auto rethrowWhatAnEventThrew = [&] {
        if (guarded.Thrown()) std::rethrow_exception(guarded.Thrown());
    };
    const auto waitUntilOnDisk = [&] {
        if (!removable) return;
        guarded.Syncing();
        file_layer::WaitUntilOnDisk(folders);
    };
    try {
        CopyFiles(sourcePaths, prefix, targetFolder, guarded, copiesAtOnce, folders);
    } catch (const EInOutError&) {
        try {
            waitUntilOnDisk();
        } catch (const EInOutError&) {  // the error that ended the batch is the one told
        }
        rethrowWhatAnEventThrew();
        throw;
    }
    try {
        waitUntilOnDisk();
    } catch (const EInOutError&) {
        rethrowWhatAnEventThrew();
        throw;
    }
    rethrowWhatAnEventThrew();
}

}  // namespace namecopy
