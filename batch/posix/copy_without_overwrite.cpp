// A copy without overwrite: the target's folder as the batch holds it, then the way of
// publishing that worked there last.

#include <cerrno>
#include <cstdint>
#include <limits>

#include "batch/posix/file_layer_posix.h"
#include "batch/posix/path_parts.h"
#include "batch/posix/publication.h"
#include "batch/posix/refusal.h"
#include "batch/posix/target_folder.h"

namespace namecopy::file_layer {

namespace {

// Only a source this large can be too large for a filesystem; the look is too slow
// for every file.
std::uint64_t LargestFileFor(const SourceFile& source, posix::TargetFolder& folder) {
    constexpr std::uint64_t kLargestEverywhere = std::uint64_t{1} << 31;
    return source.Size() > kLargestEverywhere ? folder.LargestFile()
                                              : std::numeric_limits<std::uint64_t>::max();
}

}  // namespace

namespace posix {

Publication CopyWithoutOverwrite(SourceFile& source, const std::string& destination,
                                 Publication firstToTry, const CopyControl& control) {
    if (destination.find('\0') != std::string::npos) Refuse(EINVAL);
    const PathParts where = Split(destination);
    TargetFolders folders;
    TargetFolder& folder = folders.held().At(where.folder);
    return Publish(source, folder, where.name, firstToTry, true, LargestFileFor(source, folder),
                   control);
}

}  // namespace posix

void CopyWithoutOverwrite(SourceFile& source, const std::string& destination,
                          TargetFolders& folders, const CopyControl& control) {
    if (destination.find('\0') != std::string::npos) posix::Refuse(EINVAL);
    const posix::PathParts where = posix::Split(destination);
    posix::TargetFolder& folder = folders.held().At(where.folder);
    const bool known = folder.WayKnown();
    const posix::Publication way = posix::Publish(
        source, folder, where.name, known ? folder.Way() : posix::Publication::UnnamedTemporary,
        !known, LargestFileFor(source, folder), control);
    if (!known || way != folder.Way()) folder.KeepWay(way);
}

void HoldFolderOf(const std::string& destination, TargetFolders& folders) noexcept {
    try {
        folders.held().At(posix::Split(destination).folder);
    } catch (...) {  // the copy tries again, and says why it cannot
    }
}

std::string_view FileNameOf(std::string_view path) noexcept {
    return path.substr(path.rfind('/') + 1);  // npos + 1 is 0: the whole path
}

}  // namespace namecopy::file_layer
