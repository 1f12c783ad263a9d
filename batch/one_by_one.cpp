/*
 * Copies a batch's sources in list order, each finished before the next is opened. CopyOneByOne
 * opens and names a source, then CopyInTurn turns the copy's outcome into an answer: true lets the
 * loop go on, false ends the batch. Both write to one BatchProgress, so the callback made for a
 * copy reports the file and total set just before it.
 */
#include "batch/one_by_one.h"

#include "batch/file_layer.h"
#include "batch/threads.h"

namespace namecopy::batch_detail {

std::string DestinationOf(std::string_view targetFolder, const TargetName& target) {
    return std::string(targetFolder).append(target.name);
}

bool CopyInTurn(file_layer::SourceFile& file, const std::string& source,
                const std::string& destination, file_layer::TargetFolders& folders,
                GuardedEvents& events, BatchProgress& progress,
                const std::function<bool()>& stopWithin, std::size_t coresFree) {
    file_layer::CopyControl control;
    control.stopRequested = stopWithin;
    control.coresFree = coresFree;
    if (events.TellsProgress())
        control.copied = [&](std::uint64_t copied) {
            progress.bytesDone = copied;
            events.Progress(progress);
        };
    try {
        file_layer::CopyWithoutOverwrite(file, destination, folders, control);
    } catch (const file_layer::CopyRefused& refused) {
        // A refusal concerns this file alone: it falls through to the close and returns true, so
        // the next file gets its turn.
        events.CopyFailed({source, destination, refused.code, refused.reason});
    } catch (const file_layer::CopyStopped&) {
        file.Close();
        return false;  // a stop within the file: it counts as not copied, quietly
    }
    file.Close();
    return true;
}

// One file at a time, one handle at a time: open, name, log, copy, close.
void CopyOneByOne(std::size_t from, const std::vector<std::string>& sourcePaths,
                  std::string_view prefix, std::string_view targetFolder,
                  file_layer::TargetFolders& folders, GuardedEvents& events) {
    BatchProgress progress;
    progress.filesTotal = sourcePaths.size();
    const auto stopWithin = [&] { return events.StopRequested(); };
    const std::size_t cores = file_layer::CoresForThisProgram();
    // Files before `from` count as done: with 10 paths and `from` 3, the first report says 3 of
    // 10.
    for (std::size_t done = from; done < sourcePaths.size(); ++done) {
        if (events.StopRequested()) return;
        const std::string& source = sourcePaths[done];
        progress.filesDone = done;
        progress.source = source;
        progress.bytesDone = progress.bytesTotal = 0;  // the size is known once it is open
        // Told before the open, so a source that fails to open has already been named.
        events.Progress(progress);

        file_layer::SourceFile file(source);
        progress.bytesTotal = file.Size();
        const TargetName target = DeriveTargetName(source, prefix);
        // Logged before the copy, so the lines stand even if it is refused or stopped.
        for (const std::string& line : target.logLines) events.AppendLine(line);
        if (!CopyInTurn(file, source, DestinationOf(targetFolder, target), folders, events,
                        progress, stopWithin, cores))
            return;
    }
}

}  // namespace namecopy::batch_detail
