#include "batch/copy_batch.h"

#include "batch/file_layer.h"
#include "naming/target_name.h"

namespace namecopy {

void CopyBatch(const std::vector<std::string>& sourcePaths, std::string_view prefix,
               std::string_view targetFolder, const BatchEvents& events) {
    std::string destination;
    BatchProgress progress;
    progress.filesTotal = sourcePaths.size();
    file_layer::CopyControl control;
    control.stopRequested = events.stopRequested;
    if (events.progress)
        control.copied = [&](std::uint64_t copied) {
            progress.bytesDone = copied;
            events.progress(progress);
        };
    for (std::size_t done = 0; done < sourcePaths.size(); ++done) {
        if (events.stopRequested && events.stopRequested()) return;
        const std::string& source = sourcePaths[done];
        progress.filesDone = done;
        progress.source = source;
        progress.bytesDone = progress.bytesTotal = 0;  // the size is known once it is open
        if (events.progress) events.progress(progress);

        file_layer::SourceFile file(source);
        progress.bytesTotal = file.Size();

        const TargetName target = DeriveTargetName(source, prefix);
        if (events.appendLine)
            for (const std::string& line : target.logLines) events.appendLine(line);

        // The folder text is joined to the name as typed, no separator added or removed.
        destination.assign(targetFolder).append(target.name);
        try {
            file_layer::CopyWithoutOverwrite(file, destination, control);
        } catch (const file_layer::CopyRefused& refused) {
            if (events.copyFailed)
                events.copyFailed({source, destination, refused.code, refused.reason});
        } catch (const file_layer::CopyStopped&) {
            file.Close();
            return;  // a stop within the file: it counts as not copied, quietly
        }
        file.Close();
    }
}

}  // namespace namecopy
