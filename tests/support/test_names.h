#pragma once
// Names for the cases of a parameterised test, which GoogleTest allows only
// letters, digits and underscores in.

#include <cctype>
#include <string>

namespace namecopy::testing_support {

inline std::string TestNameOf(std::string what) {
    for (char& c : what)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return what;
}

}  // namespace namecopy::testing_support
