#pragma once
// One batch: every chosen file, in order, is checked, named, logged and copied.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/copy_failure.h"
#include "batch/in_out_error.h"

namespace namecopy {

// Where a batch is: how many files are done, how many in all, the file under way, and
// how much of that file is copied.
struct BatchProgress {
    std::size_t filesDone = 0;
    std::size_t filesTotal = 0;
    std::string source;
    std::uint64_t bytesDone = 0;   // of the file under way
    std::uint64_t bytesTotal = 0;  // its size when it was opened; 0 before that
};

struct BatchEvents {
    std::function<void(const std::string& line)> appendLine;   // the progress log
    std::function<void(const CopyFailure&)> copyFailed;         // may be empty
    // Before each file is opened, and within a file as it is copied. May be empty.
    std::function<void(const BatchProgress&)> progress;
    // Asked before each file and between the chunks of a copy; true ends the batch there,
    // quietly, and drops an unfinished copy whole. May be empty.
    std::function<bool()> stopRequested;
};

// Throws EInOutError at the first source that cannot be opened or closed; what was
// copied and logged before it stays, later files are not touched.
void CopyBatch(const std::vector<std::string>& sourcePaths, std::string_view prefix,
               std::string_view targetFolder, const BatchEvents& events);

}  // namespace namecopy
