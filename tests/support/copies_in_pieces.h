#pragma once
// What tells whether a large copy is made in pieces on threads of its own.

#include <linux/magic.h>
#include <sys/statfs.h>

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>

#include "batch/threads.h"

namespace namecopy::testing_support {

inline std::size_t ThreadsOfThisProcess() {
    namespace fs = std::filesystem;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{}));
}

// Whether copies into `folder` are made in pieces at once.
inline bool CopiesInPiecesInto(const std::string& folder) {
    struct statfs filesystem {};
    return ::statfs(folder.c_str(), &filesystem) == 0 &&
           (filesystem.f_type == TMPFS_MAGIC || filesystem.f_type == EXT4_SUPER_MAGIC) &&
           file_layer::CoresForThisProgram() >= 2;
}

}  // namespace namecopy::testing_support
