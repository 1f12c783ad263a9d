#pragma once
// The batch with several copies under way at once; used by CopyBatch only.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "batch/copy_batch.h"

namespace namecopy::file_layer {
class SourceFile;
class TargetFolders;
}  // namespace namecopy::file_layer

namespace namecopy::batch_detail {

// One file's copy as the one-by-one batch makes it, on the calling thread: progress
// within it and a stop between its chunks go through `events`, a refusal is reported,
// and the source is closed (EInOutError if that fails). False when a stop was heard.
bool CopyInTurn(file_layer::SourceFile& file, const std::string& source,
                const std::string& destination, file_layer::TargetFolders& folders,
                const BatchEvents& events, BatchProgress& progress);

// CopyBatch with up to `copiesAtOnce` (2 or more) copies made at once.
void CopyPipelined(const std::vector<std::string>& sourcePaths, std::string_view prefix,
                   std::string_view targetFolder, const BatchEvents& events,
                   std::size_t copiesAtOnce);

}  // namespace namecopy::batch_detail
