#pragma once
// What a batch logs for its sources: every line the rule gives for each, in
// order.

#include <string>
#include <vector>

#include "naming/target_name.h"

namespace namecopy::testing_support {

inline std::vector<std::string> LinesOf(const std::vector<std::string>& sources,
                                        const std::string& prefix) {
    std::vector<std::string> lines;
    for (const std::string& source : sources)
        for (const std::string& line : DeriveTargetName(source, prefix).logLines)
            lines.push_back(line);
    return lines;
}

// The same as the log box holds it: each line followed by a line break.
inline std::string LogTextOf(const std::vector<std::string>& sources, const std::string& prefix) {
    std::string text;
    for (const std::string& line : LinesOf(sources, prefix)) text.append(line).append(1, '\n');
    return text;
}

}  // namespace namecopy::testing_support
