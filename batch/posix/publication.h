#pragma once
// The ways a finished copy takes its name without replacing what stands there.

#include <cstdint>
#include <string>

#include "batch/file_layer.h"
#include "batch/posix/file_layer_posix.h"

namespace namecopy::file_layer::posix {

class TargetFolder;

// Publishes the copy of `source` as `name` in `folder`, trying `firstToTry` and the ways
// after it; `probe` asks the named ways to find out first whether the filesystem has what
// they need. A source larger than `largestFile` is refused at once. Returns the way it took.
Publication Publish(SourceFile& source, TargetFolder& folder, const std::string& name,
                    Publication firstToTry, bool probe, std::uint64_t largestFile,
                    const CopyControl& control);

}  // namespace namecopy::file_layer::posix
