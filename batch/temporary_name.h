#pragma once
// The hidden name a copy is made under beside its target before it is published, and
// how a later batch tells such a name from every other.

#include <cstddef>
#include <string>
#include <string_view>

namespace namecopy::file_layer {

// ".namecopy-<16 hex digits>.tmp", random, different in every thread and process;
// lengthened to `length` by dashes before ".tmp" where that is longer (a name of ours
// as long as another, to ask a filesystem whether it has room for that one).
std::string HiddenTemporaryName(std::size_t length = 0);

// Whether `name` is one that HiddenTemporaryName makes: ".namecopy-", 16 lower-case hex
// digits, any dashes, ".tmp", exactly. Only such a file is ever removed as a stale
// temporary of ours; another program's file, however like it, is not.
bool IsHiddenTemporaryName(std::string_view name) noexcept;

}  // namespace namecopy::file_layer
