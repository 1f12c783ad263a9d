#include "app/common/batch_session.h"

#include <exception>
#include <utility>

#include "app/common/scope_exit.h"

namespace namecopy {

void BatchSession::HandleEvent(const std::function<void()>& handler) {
    if (running_) return;
    try {
        handler();
    } catch (const std::exception& error) {
        front_.ShowErrorBox(error.what());
    }
    if (!failedCopies_.empty())
        front_.ShowWarningBox(FailedCopiesText(std::exchange(failedCopies_, {})));
    if (std::exchange(closeAfterBatch_, false)) front_.CloseWindow();
}

void BatchSession::RunBatch(std::vector<std::string> sources) {
    running_ = true;
    finished_ = false;
    stopping_ = false;
    latest_.reset();
    // However this ends (a batch that cannot start included), the run goes and the
    // window takes input again.
    const ScopeExit ended([this] {
        run_.reset();
        running_ = false;
    });
    run_.emplace(
        std::move(sources), front_.Prefix(), front_.TargetFolder(), [this] { front_.PostTake(); },
        progressInterval_);
    front_.RunEventsUntil([this] { return finished_; });
    run_->RethrowError();
}

void BatchSession::DropFiles(std::vector<std::string> paths,
                             const std::vector<std::string>& folders) {
    if (!folders.empty()) return front_.ShowWarningBox(FoldersRefusedText(folders));
    if (!paths.empty()) RunBatch(std::move(paths));
}

void BatchSession::Take() {
    if (!run_ || finished_) return;
    run_->Take([this](const BatchRun::Taken& taken) {
        if (!taken.lines.empty()) front_.AppendLogLines(taken.lines);
        failedCopies_.insert(failedCopies_.end(), taken.failures.begin(), taken.failures.end());
        if (taken.progress) {
            latest_ = taken.progress;
            front_.ShowProgress(*taken.progress);
        }
        finished_ = taken.finished;
    });
}

void BatchSession::RequestStop() {
    if (!run_) return;
    run_->RequestStop();
    // The progress says so at once, whoever asked.
    if (!std::exchange(stopping_, true) && latest_) front_.ShowProgress(*latest_);
}

bool BatchSession::CloseWaitsForBatch() {
    if (!running_) return false;
    // HandleEvent acts on this only after the batch has ended and its boxes were shown.
    closeAfterBatch_ = true;
    RequestStop();
    return true;
}

}  // namespace namecopy
