#pragma once
// One batch: every chosen file, in order, is checked, named, logged and copied.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/copy_failure.h"
#include "batch/in_out_error.h"

namespace namecopy {

struct BatchEvents {
    std::function<void(const std::string& line)> appendLine;   // the progress log
    std::function<void(const CopyFailure&)> copyFailed;         // may be empty
    // Before each file: how many are done, how many in all, the file about to be done.
    std::function<void(std::size_t done, std::size_t total, const std::string& source)>
        progress;                                               // may be empty
    // Asked before each file; true ends the batch there, quietly. May be empty.
    std::function<bool()> stopRequested;
};

// Throws EInOutError at the first source that cannot be opened or closed; what was
// copied and logged before it stays, later files are not touched.
void CopyBatch(const std::vector<std::string>& sourcePaths, std::string_view prefix,
               std::string_view targetFolder, const BatchEvents& events);

}  // namespace namecopy
