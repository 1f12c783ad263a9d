#include "batch/copy_batch.h"

#include "batch/file_layer.h"
#include "naming/target_name.h"

namespace namecopy {

void CopyBatch(const std::vector<std::string>& sourcePaths, std::string_view prefix,
               std::string_view targetFolder, const BatchEvents& events) {
    std::string destination;
    for (std::size_t done = 0; done < sourcePaths.size(); ++done) {
        if (events.stopRequested && events.stopRequested()) return;
        const std::string& source = sourcePaths[done];
        if (events.progress) events.progress(done, sourcePaths.size(), source);

        file_layer::SourceFile file(source);
        const TargetName target = DeriveTargetName(source, prefix);
        if (events.appendLine)
            for (const std::string& line : target.logLines) events.appendLine(line);

        // The folder text is joined to the name as typed, no separator added or removed.
        destination.assign(targetFolder).append(target.name);
        try {
            file_layer::CopyWithoutOverwrite(file, destination);
        } catch (const file_layer::CopyRefused& refused) {
            if (events.copyFailed)
                events.copyFailed({source, destination, refused.code, refused.reason});
        }
        file.Close();
    }
}

}  // namespace namecopy
