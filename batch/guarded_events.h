#pragma once
// The batch's calls of its events. An event that throws is taken as a stop asked for at
// that moment: the batch stops there as a stop stops it, telling what a stop would have
// left it to tell, and the first exception leaves CopyBatch once the batch has stopped.
// So a window that fails while it runs a batch leaves behind what a stop would, one by
// one and at once alike.

#include <exception>
#include <string>

#include "batch/copy_batch.h"

namespace namecopy::batch_detail {

class GuardedEvents {
public:
    explicit GuardedEvents(const BatchEvents& events) : events_(events) {}
    GuardedEvents(const GuardedEvents&) = delete;
    GuardedEvents& operator=(const GuardedEvents&) = delete;

    void AppendLine(const std::string& line) {
        if (events_.appendLine) Call([&] { events_.appendLine(line); });
    }
    void CopyFailed(const CopyFailure& failure) {
        if (events_.copyFailed) Call([&] { events_.copyFailed(failure); });
    }
    void Progress(const BatchProgress& progress) {
        last_ = progress;
        if (events_.progress) Call([&] { events_.progress(progress); });
    }
    // The last progress told again, saying that the batch waits for its disk.
    void Syncing() {
        last_.syncing = true;
        Progress(last_);
    }
    bool StopRequested() {
        bool stop = false;
        if (events_.stopRequested) Call([&] { stop = events_.stopRequested(); });
        return stop || thrown_ != nullptr;
    }
    bool TellsProgress() const { return static_cast<bool>(events_.progress); }
    bool StopFromElsewhere() const { return events_.stopFromElsewhere; }

    // What an event threw, if one did.
    std::exception_ptr Thrown() const { return thrown_; }

private:
    template <class Event>
    void Call(const Event& event) {
        try {
            event();
        } catch (...) {
            if (!thrown_) thrown_ = std::current_exception();
        }
    }

    const BatchEvents& events_;
    BatchProgress last_;
    std::exception_ptr thrown_;
};

}  // namespace namecopy::batch_detail
