#pragma once
// The batch with several copies under way at once; used by CopyBatch only.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "batch/guarded_events.h"

namespace namecopy::file_layer {
class TargetFolders;
}  // namespace namecopy::file_layer

namespace namecopy::batch_detail {

// CopyBatch with up to `copiesAtOnce` (2 or more) copies made at once, and never more
// than one fewer than the cores the program may use (one at least), into the folders the
// batch holds.
void CopyPipelined(const std::vector<std::string>& sourcePaths, std::string_view prefix,
                   std::string_view targetFolder, GuardedEvents& events, std::size_t copiesAtOnce,
                   file_layer::TargetFolders& folders);

}  // namespace namecopy::batch_detail
