// The hidden temporaries that copies ended midway (a kill, a pulled stick) left in a
// target folder, removed by a later batch.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "batch/file_layer.h"
#include "batch/posix/path_parts.h"
#include "batch/posix/unique_fd.h"
#include "batch/temporary_name.h"

namespace namecopy::file_layer {
void RemoveStaleTemporaries(const std::string& path) {
    const posix::UniqueFd folder(
        ::open(posix::Split(path).folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return;
    DIR* const entries = ::fdopendir(::dup(folder.get()));
    if (!entries) return;
    while (const dirent* entry = ::readdir(entries)) {
        if (!IsHiddenTemporaryName(entry->d_name)) continue;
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
