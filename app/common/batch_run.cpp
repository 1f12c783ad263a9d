#include "app/common/batch_run.h"

#include <utility>

namespace namecopy {

BatchRun::BatchRun(std::vector<std::string> sources, std::string prefix, std::string targetFolder,
                   std::function<void()> wake, std::chrono::milliseconds progressInterval)
    : sources_(std::move(sources)),
      prefix_(std::move(prefix)),
      targetFolder_(std::move(targetFolder)),
      wake_(std::move(wake)),
      interval_(progressInterval),
      waker_([this] { WakeWhenDue(); }),
      worker_([this] { Work(); }) {}

BatchRun::~BatchRun() {
    RequestStop();
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    if (waker_.joinable()) waker_.join();
}

void BatchRun::RequestStop() noexcept { stop_.store(true, std::memory_order_relaxed); }

void BatchRun::RethrowError() const {
    if (error_) std::rethrow_exception(error_);
}

void BatchRun::Work() {
    BatchEvents events;
    events.appendLine = [this](const std::string& line) {
        const std::lock_guard lock(mutex_);
        gathered_.lines.append(line).append(1, '\n');
        Gathered();
    };
    events.copyFailed = [this](const CopyFailure& failure) {
        const std::lock_guard lock(mutex_);
        gathered_.failures.push_back(failure);
        Gathered();
    };
    events.progress = [this](const BatchProgress& progress) { Progressed(progress); };
    events.stopRequested = [this] { return stop_.load(std::memory_order_relaxed); };
    // The front end asks for a stop while it shows a progress, never as it is told a line.
    events.stopFromElsewhere = true;

    std::exception_ptr error;
    try {
        CopyBatch(sources_, prefix_, targetFolder_, events);
    } catch (...) {
        error = std::current_exception();
    }
    {
        const std::lock_guard lock(mutex_);
        error_ = error;
        gathered_.finished = true;
        Gathered();
    }
    changed_.notify_all();  // the last wake is not held back by the interval
}

void BatchRun::Gathered() {
    const bool first = !untaken_;
    untaken_ = true;
    if (first && !woken_) changed_.notify_all();
}

void BatchRun::Progressed(const BatchProgress& progress) {
    std::unique_lock lock(mutex_);
    gathered_.progress = progress;  // the latest goes along with whatever is taken next
    // Holding the worker while the window inserts what gathered would add the
    // insertion's time to the batch's; only a run that shows every file holds it.
    if (interval_ != Clock::duration::zero()) return Gathered();
    progressHeld_ = true;
    Gathered();
    changed_.notify_all();
    changed_.wait(lock, [this] { return !progressHeld_ || closing_; });
}

void BatchRun::WakeWhenDue() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || (untaken_ && !woken_); });
        if (closing_) return;
        // Many small files would otherwise wake the front end once per file, and
        // its handling (inserting into the log box), not the copying, would set the
        // pace.
        changed_.wait_until(lock, lastWake_ + interval_,
                            [this] { return closing_ || progressHeld_ || gathered_.finished; });
        if (closing_) return;
        woken_ = true;
        lastWake_ = Clock::now();
        const bool last = gathered_.finished;
        lock.unlock();
        wake_();
        if (last) return;
        lock.lock();
    }
}

void BatchRun::Take(const std::function<void(const Taken&)>& handle) {
    Taken taken;
    bool held = false;
    {
        const std::lock_guard lock(mutex_);
        taken = std::exchange(gathered_, {});
        gathered_.finished = taken.finished;
        untaken_ = woken_ = false;
        held = progressHeld_;
        closing_ = taken.finished;  // the waker's work is done, even if it has not woken
    }
    if (taken.finished) changed_.notify_all();
    handle(taken);
    if (held) {
        {
            const std::lock_guard lock(mutex_);
            progressHeld_ = false;
        }
        changed_.notify_all();
    }
    if (taken.finished) {
        if (worker_.joinable()) worker_.join();
        if (waker_.joinable()) waker_.join();
    }
}

}  // namespace namecopy
