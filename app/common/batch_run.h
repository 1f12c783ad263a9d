#pragma once
// One batch on a worker thread, driven by a front end on its own thread. No
// toolkit: the Qt window and the Win32 window use it alike.
//
// The contract:
// - The batch starts when the BatchRun is made and runs CopyBatch on a worker.
// - What the batch reports gathers here: log lines, failed copies, the latest
//   progress. Whenever something has gathered and the front end has taken all
//   before it, `wake` is called once, on a thread of the run's own; it must only
//   post a message to the front end's thread (Qt: an event, Win32: PostMessage),
//   which then calls Take(). Wakes come no more often than once per progress
//   interval, except for the last one.
// - A progress that is shown (the first, then at most one per interval) holds the
//   worker until the front end has handled it, so that the log holds every line
//   before that file and a stop asked for once the user sees it holds from the
//   file after it.
// - RequestStop(), from any thread: the batch stops before its next file, and a
//   copy under way in a large file is dropped whole. Nothing is reported for the
//   stop.
// - Take(handle) hands everything gathered to `handle` in one piece, on the
//   caller's thread; a held worker goes on once `handle` returns. Once a piece
//   says `finished`, nothing more comes, the worker has ended when Take()
//   returns, and RethrowError() throws what stopped the batch (the EInOutError of
//   a source that could not be opened), if anything did.
// - The destructor asks for a stop and waits for the worker.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/copy_batch.h"
#include "batch/copy_failure.h"

namespace namecopy {

class BatchRun {
public:
    struct Taken {
        std::string lines;                      // each line followed by "\n"
        std::vector<CopyFailure> failures;      // in batch order
        std::optional<BatchProgress> progress;  // the latest, when there is a new one
        bool finished = false;
    };

    BatchRun(std::vector<std::string> sources, std::string prefix, std::string targetFolder,
             std::function<void()> wake,
             std::chrono::milliseconds progressInterval = std::chrono::milliseconds(50));
    ~BatchRun();
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    void Take(const std::function<void(const Taken&)>& handle);
    void RequestStop() noexcept;
    void RethrowError() const;  // only once Take() said finished

private:
    using Clock = std::chrono::steady_clock;

    void Work();
    void WakeWhenDue();
    void Gathered();  // with the mutex held
    void Progressed(const BatchProgress& progress);

    const std::vector<std::string> sources_;
    const std::string prefix_;
    const std::string targetFolder_;
    const std::function<void()> wake_;
    const Clock::duration interval_;

    std::atomic<bool> stop_{false};
    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    Taken gathered_;             // not yet taken
    bool untaken_ = false;       // something gathered since the last Take()
    bool woken_ = false;         // a wake is out, and no Take() has answered it yet
    bool progressHeld_ = false;  // the worker waits for its progress to be taken
    bool closing_ = false;
    Clock::time_point lastWake_{};
    std::exception_ptr error_;

    std::thread waker_;
    std::thread worker_;  // last: it starts once everything above is in place
};

}  // namespace namecopy
