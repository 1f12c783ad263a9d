#pragma once
// The name rule: from a source path and the typed prefix to the name of the copy.

#include <string>
#include <string_view>
#include <vector>

namespace namecopy {

struct TargetName {
    std::string name;                   // UTF-8, a file name without folder
    std::vector<std::string> logLines;  // the pieces, in order
};

// Pure: opens nothing, keeps nothing between calls.
TargetName DeriveTargetName(std::string_view sourcePath, std::string_view prefix);

}  // namespace namecopy
