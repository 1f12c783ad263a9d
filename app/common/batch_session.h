#pragma once
// What a window does with a batch, whatever draws it: runs it from a click or a drop,
// takes what it reports into the log and the progress, stops it for a close, and once
// it is over shows what went wrong (the error box, then the copies that did not happen)
// and closes the window if that was asked for. The window supplies its drawing and its
// platform's calls through BatchFront.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/batch_run.h"
#include "app/common/box_texts.h"
#include "batch/copy_batch.h"
#include "batch/copy_failure.h"

namespace namecopy {

class BatchFront {
public:
    virtual ~BatchFront() = default;

    // The error box, for the message of what stopped the batch.
    virtual void ShowErrorBox(const std::string& message) = 0;
    virtual void ShowWarningBox(const BoxText& text) = 0;
    // Lines for the log, each followed by "\n".
    virtual void AppendLogLines(const std::string& lines) = 0;
    // The latest progress, or the latest again once a stop is asked for; the front end
    // decides when its progress is in view, and shows ProgressViewOf(progress,
    // BatchSession::Stopping()).
    virtual void ShowProgress(const BatchProgress& progress) = 0;
    virtual void CloseWindow() = 0;

    // The prefix and the target folder as typed when the batch starts.
    virtual std::string Prefix() = 0;
    virtual std::string TargetFolder() = 0;

    // Called on a thread of the run's own: only posts to the front end's thread, which
    // then calls BatchSession::Take().
    virtual void PostTake() = 0;
    // Handles the platform's events until `finished` says so: the window repaints and
    // hears a close but takes no input, and the progress shows once the batch is long.
    virtual void RunEventsUntil(const std::function<bool()>& finished) = 0;
};

class BatchSession {
public:
    explicit BatchSession(BatchFront& front, std::chrono::milliseconds progressInterval =
                                                 std::chrono::milliseconds(50))
        : front_(front), progressInterval_(progressInterval) {}

    bool BatchRunning() const { return running_; }
    void SetProgressInterval(std::chrono::milliseconds interval) { progressInterval_ = interval; }

    // The central error report: runs an event handler (a click's, a drop's), shows an
    // exception that leaves it in the error box, then the copies that did not happen,
    // then closes the window when a close came during the batch. Never a second batch
    // while one runs: a handler that comes then is not run.
    void HandleEvent(const std::function<void()>& handler);

    // Runs a batch to its end; throws what stopped it, once every line it wrote is in
    // the log.
    void RunBatch(std::vector<std::string> sources);

    // Dropped paths: refused, with nothing copied, when any is a folder.
    void DropFiles(std::vector<std::string> paths, const std::vector<std::string>& folders);

    // What the run has gathered, handed to the front end; on the front end's thread.
    void Take();

    // A stop, as Cancel asks for it.
    void RequestStop();
    // Whether a stop was asked for during this batch, by Cancel or by a close.
    bool Stopping() const { return stopping_; }

    // A close of the window: true when it has to wait, as a batch runs, which stops; the
    // window is closed once the batch is over and its boxes are answered.
    bool CloseWaitsForBatch();

private:
    BatchFront& front_;
    std::chrono::milliseconds progressInterval_;
    std::optional<BatchRun> run_;
    std::vector<CopyFailure> failedCopies_;
    bool running_ = false;
    bool finished_ = false;
    bool closeAfterBatch_ = false;  // closing was asked for while a batch ran
    bool stopping_ = false;
    std::optional<BatchProgress> latest_;  // of this batch
};

}  // namespace namecopy
