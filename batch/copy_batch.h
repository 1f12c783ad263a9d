#pragma once
// One batch: every chosen file, in order, is checked, named, logged and copied.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/copy_failure.h"
#include "batch/in_out_error.h"

namespace namecopy {

// Where a batch is: how many files are done (their turns are over: copied, or refused
// and reported), how many in all, the file under way, and how much of that file is
// copied. With copies made at once the file under way may be a later one than the count
// says: the one about to be opened, or the earliest large copy under way.
struct BatchProgress {
    std::size_t filesDone = 0;
    std::size_t filesTotal = 0;
    std::string source;
    std::uint64_t bytesDone = 0;   // of the file under way
    std::uint64_t bytesTotal = 0;  // its size when it was opened; 0 before that
    // Every copy is made, and the batch waits until they are on a removable disk: the
    // stick must not be pulled out yet. The other fields stay as they last were.
    bool syncing = false;
};

// Every event is called on the thread that called CopyBatch, one at a time, never from
// the threads that copy. Lines and failures come in batch order. An event that throws is
// taken as a stop asked for at that moment: the batch stops as that stop would stop it,
// and the first exception an event threw then leaves CopyBatch (before an EInOutError).
struct BatchEvents {
    std::function<void(const std::string& line)> appendLine;  // the progress log
    std::function<void(const CopyFailure&)> copyFailed;       // may be empty
    // Before each file is opened, and within a file as it is copied. May be empty.
    std::function<void(const BatchProgress&)> progress;
    // Asked before each file and between the chunks of a copy; true ends the batch there,
    // quietly, and drops an unfinished copy whole. May be empty.
    std::function<bool()> stopRequested;
    // The stop is asked for from another thread, at any moment, by someone who sees only
    // the progress (a window whose batch runs on a worker): a stop found just after a line
    // or a failure is told was not raised by it, and is heard as one asked for while the
    // file the progress names is under way.
    bool stopFromElsewhere = false;
};

// Throws EInOutError at the first source that cannot be opened or closed; what was
// copied and logged before it stays, later files are not touched.
//
// The target folder is opened at the batch's first copy and held until the batch ends
// (file_layer::TargetFolders): a folder renamed or replaced midway keeps the copies.
//
// Onto a removable disk (file_layer::OnRemovableDisk) the batch ends, however it ends,
// only once what it wrote is on the disk, with a progress whose `syncing` is true just
// before it waits.
//
// The sources are opened one after the other on the calling thread, as a one-by-one
// batch opens them; while it goes on to the next, the copies of up to `copiesAtOnce`
// files, large or small, are made on threads of the batch's own, and each copy takes its
// name only when every earlier file has taken its own or been refused. So everything the
// batch leaves and reports is what copying one file at a time leaves and reports: the
// same copies, the earlier of two sources that reach one name winning it (whatever the
// filesystem takes as the same name), the same lines and failures in the same order, the
// same error with every earlier file finished, and a stop leaves every file before some
// point copied and none from there on, as a stop does there. A file's lines are logged
// only once every file before it has had its turn, and a file is counted done only once
// its own is over, so that a stop never leaves the log or the count telling of a file
// that was not copied. What differs:
// - the progress of each file comes before it is opened, as one by one, but the lines
//   and the failures of earlier files may come after it; its count is of the files done
//   so far, which may be fewer than the files before it;
// - while large copies (8 MiB or more) go on, the progress names the earliest of them
//   with its own bytes; a smaller copy tells no progress within it;
// - a stop asked for while a file is named in the progress is heard as in the one-by-one
//   batch: that file is finished, or dropped whole at its next chunk if it takes several,
//   and no later file is made; one raised by an event (as a line or a failure is told)
//   is heard right there, as one by one hears it, unless `stopFromElsewhere` says that
//   no event raises one;
// - a copy that ran out of open files or disk space while others were being made is
//   made again alone, and so is every file after it, its source opened again;
// - up to 2 × `copiesAtOnce` + 1 sources are held open at once instead of one (and a
//   copy's own file for each copy under way), whatever the batch's size.
//
// `copiesAtOnce` 0 lets the batch choose (CopiesAtOnceFor); 1 is the one-by-one batch, as
// is any number where the program may use only one core (CoresForThisProgram).
void CopyBatch(const std::vector<std::string>& sourcePaths, std::string_view prefix,
               std::string_view targetFolder, const BatchEvents& events,
               std::size_t copiesAtOnce = 0);

// How many copies a batch makes at once when it is left to choose: one at a time when
// the first source is on a disk that seeks slowly and is large (8 MiB or more), or of
// 64 KiB or more with the target folder on such a disk too (reading files at once there
// sends the disk from one to the other), when there is only one file, or when the copy of
// the first source into the target folder is a clone (file_layer::ClonesInto); otherwise
// as many as did best here for the cores the program may use.
std::size_t CopiesAtOnceFor(const std::vector<std::string>& sourcePaths,
                            std::string_view targetFolder);

}  // namespace namecopy
