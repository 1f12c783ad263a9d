#pragma once
// A path cut into its folder and its name.

#include <string>

namespace namecopy::file_layer::posix {

struct PathParts {
    std::string folder;  // everything up to the last "/"; without one, the current folder
    std::string name;
};

inline PathParts Split(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace namecopy::file_layer::posix
