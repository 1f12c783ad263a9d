// When what was written is on the disk.

#include <string>

#include "batch/file_layer.h"

namespace namecopy::file_layer {

// Windows sets removable disks for quick removal unless the user chose otherwise: it
// writes them through, so that a copy is on the disk once its handle is closed.
bool OnRemovableDisk(const std::string&) { return false; }

void WaitUntilOnDisk(TargetFolders&) {}

}  // namespace namecopy::file_layer
