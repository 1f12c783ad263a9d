#pragma once
// The ways a finished copy takes its name without replacing what stands there.

#include <cstdint>
#include <string>

#include "batch/file_layer.h"
#include "batch/file_layer_posix.h"

namespace namecopy::file_layer::posix {

// Publishes the copy of `source` at `destination`, trying `firstToTry` and the ways after
// it; `probe` asks the named ways to find out first whether the filesystem has what they
// need. A source larger than `largestFile` is refused at once. Returns the way it took.
Publication Publish(SourceFile& source, const std::string& destination, Publication firstToTry,
                    bool probe, std::uint64_t largestFile, const CopyControl& control);

}  // namespace namecopy::file_layer::posix
