// A copy without overwrite: the facts of the target's filesystem, then the way of
// publishing that worked there last.

#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>

#include "batch/file_layer_posix.h"
#include "batch/posix/filesystem_facts.h"
#include "batch/posix/path_parts.h"
#include "batch/posix/publication.h"
#include "batch/posix/refusal.h"

namespace namecopy::file_layer {

using posix::LargestFileOn;
using posix::PublicationMemo;
using posix::Refuse;

namespace posix {

Publication CopyWithoutOverwrite(SourceFile& source, const std::string& destination,
                                 Publication firstToTry, const CopyControl& control) {
    return posix::Publish(source, destination, firstToTry, true,
                          std::numeric_limits<std::uint64_t>::max(), control);
}

}  // namespace posix

void CopyWithoutOverwrite(SourceFile& source, const std::string& destination,
                          const CopyControl& control) {
    const std::string folderPath = posix::Split(destination).folder;
    struct stat folder {};
    struct statfs filesystem {};
    if (destination.find('\0') == std::string::npos &&
        (::stat(folderPath.c_str(), &folder) != 0 ||
         ::statfs(folderPath.c_str(), &filesystem) != 0))
        Refuse(errno);
    // Only a source this large can be too large for a filesystem; the look is too slow
    // for every file.
    constexpr std::uint64_t kLargestEverywhere = std::uint64_t{1} << 31;
    const std::uint64_t largestFile = source.Size() > kLargestEverywhere
                                          ? LargestFileOn(folder.st_dev)
                                          : std::numeric_limits<std::uint64_t>::max();
    const PublicationMemo::Key key{folder.st_dev, static_cast<long>(filesystem.f_type)};
    const std::optional<posix::Publication> known = posix::Memo().Find(key);
    const posix::Publication way =
        posix::Publish(source, destination, known.value_or(posix::Publication::UnnamedTemporary),
                       !known, largestFile, control);
    if (way != known) posix::Memo().Keep(key, way);
}

std::string_view FileNameOf(std::string_view path) noexcept {
    return path.substr(path.rfind('/') + 1);  // npos + 1 is 0: the whole path
}

}  // namespace namecopy::file_layer
