#pragma once
// The batch with several copies under way at once; used by CopyBatch only.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "batch/copy_batch.h"

namespace namecopy::file_layer {
class TargetFolders;
}  // namespace namecopy::file_layer

namespace namecopy::batch_detail {

// The one-by-one batch from the file at `from` on: one file at a time, one handle at a
// time, on the calling thread, into the folders the batch holds.
void CopyOneByOne(std::size_t from, const std::vector<std::string>& sourcePaths,
                  std::string_view prefix, std::string_view targetFolder,
                  file_layer::TargetFolders& folders, const BatchEvents& events);

// CopyBatch with up to `copiesAtOnce` (2 or more) copies made at once, and never more
// than one fewer than the cores the program may use (one at least), into the folders the
// batch holds.
void CopyPipelined(const std::vector<std::string>& sourcePaths, std::string_view prefix,
                   std::string_view targetFolder, const BatchEvents& events,
                   std::size_t copiesAtOnce, file_layer::TargetFolders& folders);

}  // namespace namecopy::batch_detail
