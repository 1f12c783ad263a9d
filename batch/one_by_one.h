#pragma once
// The one-by-one batch, which defines what every batch leaves and reports, and one file's
// turn as it takes it: used by CopyBatch and by the copies made at once alike.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/copy_batch.h"
#include "batch/guarded_events.h"
#include "naming/target_name.h"

namespace namecopy::file_layer {
class SourceFile;
class TargetFolders;
}  // namespace namecopy::file_layer

namespace namecopy::batch_detail {

// The folder text joined to the name as typed, no separator added or removed.
std::string DestinationOf(std::string_view targetFolder, const TargetName& target);

// A file's copy as the one-by-one batch makes it once the file is open and its lines are
// logged: its bytes told in `progress`, a stop heard between its chunks when `stopWithin`
// says so, a refusal reported, the source closed (EInOutError if that fails). False when
// a stop was heard within it: the copy was dropped whole. `coresFree`: the cores its copy
// may keep busy, as no other copy is under way (CoresForThisProgram).
bool CopyInTurn(file_layer::SourceFile& file, const std::string& source,
                const std::string& destination, file_layer::TargetFolders& folders,
                GuardedEvents& events, BatchProgress& progress,
                const std::function<bool()>& stopWithin, std::size_t coresFree);

// The one-by-one batch from the file at `from` on: one file at a time, one handle at a
// time, on the calling thread, into the folders the batch holds.
void CopyOneByOne(std::size_t from, const std::vector<std::string>& sourcePaths,
                  std::string_view prefix, std::string_view targetFolder,
                  file_layer::TargetFolders& folders, GuardedEvents& events);

}  // namespace namecopy::batch_detail
