// The hidden temporaries that copies ended midway (a kill, a pulled stick) left in a
// target folder, removed by a later batch.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <string_view>

#include "batch/file_layer.h"
#include "batch/posix/path_parts.h"
#include "batch/posix/unique_fd.h"

namespace namecopy::file_layer {
namespace {

// ".namecopy-<16 hex digits>.tmp", as HiddenTemporaryName makes them, or with dashes
// before ".tmp", as the look at a full FAT disk lengthens one to a name's length.
bool OurTemporaryName(std::string_view name) {
    constexpr std::string_view kStart = ".namecopy-", kEnd = ".tmp";
    if (name.size() < kStart.size() + 16 + kEnd.size() || !name.starts_with(kStart) ||
        !name.ends_with(kEnd))
        return false;
    for (const char digit : name.substr(kStart.size(), 16))
        if (!std::isxdigit(static_cast<unsigned char>(digit))) return false;
    const std::string_view dashes =
        name.substr(kStart.size() + 16, name.size() - kStart.size() - 16 - kEnd.size());
    return dashes.find_first_not_of('-') == std::string_view::npos;
}

}  // namespace

void RemoveStaleTemporaries(const std::string& path) {
    const posix::UniqueFd folder(
        ::open(posix::Split(path).folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return;
    DIR* const entries = ::fdopendir(::dup(folder.get()));
    if (!entries) return;
    while (const dirent* entry = ::readdir(entries)) {
        if (!OurTemporaryName(entry->d_name)) continue;
        // A copy under way holds the lock on its temporary from its creation on (and
        // makes another if its own went before it took the lock): a temporary nobody
        // holds is one that no copy will finish. Without locks nothing is told apart.
        const posix::UniqueFd file(
            ::openat(folder.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status {};
        if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        ::unlinkat(folder.get(), entry->d_name, 0);  // what cannot be removed stays
    }
    ::closedir(entries);
}

}  // namespace namecopy::file_layer
