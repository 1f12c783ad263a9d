#pragma once
// The hidden name a copy is made under beside its target before it is published.

#include <string>

namespace namecopy::file_layer {

// ".namecopy-<16 hex digits>.tmp", random, different in every thread and process.
std::string HiddenTemporaryName();

}  // namespace namecopy::file_layer
