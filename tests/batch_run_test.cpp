// The batch on a worker, as a front end drives it: woken, it takes what
// gathered.

#include "app/common/batch_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_lines.h"
#include "naming/target_name.h"
#include "temp_folder.h"

namespace namecopy {
namespace {

using namespace std::chrono_literals;
using testing_support::LogTextOf;
using testing_support::TempFolder;

// The front end's thread: a queue of wakes, as a window's message queue would
// hold them.
class FrontEnd {
public:
    std::function<void()> Waker() {
        return [this] {
            const std::lock_guard lock(mutex_);
            ++wakes_;
            woken_.notify_all();
        };
    }
    // Waits for the next wake; false when none came in time.
    bool WaitForWake() {
        std::unique_lock lock(mutex_);
        if (!woken_.wait_for(lock, 20s, [this] { return wakes_ > taken_; })) return false;
        ++taken_;
        return true;
    }
    int wakes() {
        const std::lock_guard lock(mutex_);
        return wakes_;
    }
    // True when a wake that was not waited for comes within `time`.
    bool WakeComesWithin(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex_);
        return woken_.wait_for(lock, time, [this] { return wakes_ > taken_; });
    }

    // Takes on every wake until the run says it is finished; `onTaken` sees each
    // piece.
    BatchRun::Taken TakeAll(
        BatchRun& run, const std::function<void(BatchRun&, const BatchRun::Taken&)>& onTaken = {}) {
        BatchRun::Taken all;
        while (!all.finished) {
            if (!WaitForWake()) {
                ADD_FAILURE() << "no wake came";
                return all;
            }
            run.Take([&](const BatchRun::Taken& taken) {
                if (onTaken) onTaken(run, taken);
                all.lines += taken.lines;
                all.failures.insert(all.failures.end(), taken.failures.begin(),
                                    taken.failures.end());
                if (taken.progress) progressSeen.push_back(*taken.progress);
                all.finished = taken.finished;
            });
        }
        return all;
    }
    std::vector<BatchProgress> progressSeen;

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    int wakes_ = 0;
    int taken_ = 0;
};

class BatchRunTest : public testing::Test {
protected:
    TempFolder in;
    TempFolder out;
    FrontEnd frontEnd;

    std::vector<std::string> Sources(int count) {
        std::vector<std::string> sources;
        for (int i = 0; i < count; ++i)
            sources.push_back(
                in.Write(std::to_string(1000 + i) + "!xPrint_" + std::to_string(i) + ".tif",
                         "photo " + std::to_string(i)));
        return sources;
    }
};

TEST_F(BatchRunTest, HandsOverTheLogTheFailuresAndTheEndInOrder) {
    std::vector<std::string> sources = Sources(30);
    out.Write("Print_K5_3.jpg", "taken");
    out.Write("Print_K5_17.jpg", "taken");

    BatchRun run(sources, "K5", out.Text(), frontEnd.Waker(), 0ms);
    const BatchRun::Taken all = frontEnd.TakeAll(run);

    EXPECT_EQ(all.lines, LogTextOf(sources, "K5"));
    ASSERT_EQ(all.failures.size(), 2u);
    EXPECT_EQ(all.failures[0].source, sources[3]);
    EXPECT_EQ(all.failures[1].source, sources[17]);
    EXPECT_EQ(out.List().size(), 30u);
    EXPECT_NO_THROW(run.RethrowError());
    // Every progress was held until taken, so each file was seen, in order, and counted
    // done no sooner than it was.
    std::vector<std::string> filesSeen;
    std::size_t counted = 0;
    for (const BatchProgress& progress : frontEnd.progressSeen) {
        if (filesSeen.empty() || filesSeen.back() != progress.source)
            filesSeen.push_back(progress.source);
        EXPECT_GE(progress.filesDone, counted);
        EXPECT_LT(progress.filesDone, filesSeen.size());
        counted = progress.filesDone;
    }
    EXPECT_EQ(filesSeen, sources);
    // Nothing more comes once it said finished.
    run.Take([](const BatchRun::Taken& taken) {
        EXPECT_TRUE(taken.finished);
        EXPECT_EQ(taken.lines, "");
    });
}

TEST_F(BatchRunTest, GivesBackTheErrorThatStoppedTheBatchOnceEveryLineBeforeItIsTaken) {
    std::vector<std::string> sources = Sources(3);
    sources.insert(sources.begin() + 2, in.Text() + "2000!xGone_1.tif");

    BatchRun run(sources, "K5", out.Text(), frontEnd.Waker(), 0ms);
    const BatchRun::Taken all = frontEnd.TakeAll(run);

    EXPECT_EQ(all.lines, LogTextOf({sources[0], sources[1]}, "K5"));
    try {
        run.RethrowError();
        ADD_FAILURE() << "no error came back";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.code(), 2);
        EXPECT_STREQ(error.what(), "File not found");
    }
    EXPECT_EQ(out.List().size(), 2u);
}

TEST_F(BatchRunTest, AStopAskedWhileAFileIsShownHoldsFromTheFileAfterIt) {
    const std::vector<std::string> sources = Sources(8);
    BatchRun run(sources, "K5", out.Text(), frontEnd.Waker(), 0ms);
    const BatchRun::Taken all =
        frontEnd.TakeAll(run, [&](BatchRun& running, const BatchRun::Taken& taken) {
            if (taken.progress && taken.progress->source == sources[2]) running.RequestStop();
        });

    // File 2 was under way and is finished; none after it is begun.
    EXPECT_EQ(out.List().size(), 3u);
    EXPECT_EQ(all.lines, LogTextOf({sources[0], sources[1], sources[2]}, "K5"));
    EXPECT_TRUE(all.failures.empty());
    EXPECT_NO_THROW(run.RethrowError());
}

TEST_F(BatchRunTest, WhileTheFrontEndHandlesAShownProgressTheWorkerWaits) {
    const std::vector<std::string> sources = Sources(3);
    BatchRun run(sources, "K5", out.Text(), frontEnd.Waker(), 0ms);
    bool checked = false;
    frontEnd.TakeAll(run, [&](BatchRun&, const BatchRun::Taken& taken) {
        if (checked || !taken.progress) return;
        checked = true;
        // Held before the first file is opened: nothing more gathers, so nothing wakes.
        EXPECT_FALSE(frontEnd.WakeComesWithin(300ms))
            << "the worker went on while " << taken.progress->source << " was shown";
        EXPECT_TRUE(out.List().empty());
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(out.List().size(), 3u);
}

// The front end may take the end of the batch before the wake for it comes: the run
// still ends, and so does the thread that wakes.
TEST_F(BatchRunTest, TheEndTakenBeforeItsWakeStillEndsTheRun) {
    const std::vector<std::string> sources = Sources(3);
    // The first wake is held until the end is taken, so that the waker is out when the
    // end gathers; the worker is held at its first progress, so the end is still to come.
    std::mutex mutex;
    std::condition_variable changed;
    bool wakeOut = false, endTaken = false, takeReturned = false;
    const auto wake = [&] {
        std::unique_lock lock(mutex);
        if (wakeOut) return;
        wakeOut = true;
        changed.notify_all();
        changed.wait(lock, [&] { return endTaken; });
    };
    auto run = std::make_unique<BatchRun>(sources, "K5", out.Text(), wake, 0ms);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return wakeOut; })) << "no wake came";
    }
    // Takes without waiting for wakes until the end, on a thread of its own: a run that
    // does not end holds it for good.
    std::thread frontEndThread([&, run = run.get()] {
        for (bool finished = false; !finished; std::this_thread::sleep_for(1ms))
            run->Take([&](const BatchRun::Taken& taken) {
                finished = taken.finished;
                const std::lock_guard lock(mutex);
                endTaken = finished;
                changed.notify_all();
            });
        const std::lock_guard lock(mutex);
        takeReturned = true;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 20s, [&] { return takeReturned; })) {
        // Both threads are stuck on the run: leave them and it.
        frontEndThread.detach();
        (void)run.release();
        FAIL() << (endTaken ? "Take() of the end did not return: the waker never ended"
                            : "the end was never taken");
    }
    lock.unlock();
    frontEndThread.join();
    run.reset();
    EXPECT_EQ(out.List().size(), 3u);
}

TEST_F(BatchRunTest, WakesNoMoreOftenThanTheIntervalAllows) {
    const std::vector<std::string> sources = Sources(200);
    const auto start = std::chrono::steady_clock::now();
    BatchRun run(sources, "K5", out.Text(), frontEnd.Waker(), 100ms);
    const BatchRun::Taken all = frontEnd.TakeAll(run);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(all.lines, LogTextOf(sources, "K5"));
    // One wake at the start, one per interval, one at the end.
    EXPECT_LE(frontEnd.wakes(), 2 + elapsed / 100ms) << "in " << elapsed / 1ms << " ms";
}

TEST_F(BatchRunTest, WithAnIntervalTheWorkerNeverWaitsForTheFrontEnd) {
    const std::vector<std::string> sources = Sources(20);
    // A front end that never takes: the batch still runs to its end.
    BatchRun run(
        sources, "K5", out.Text(), [] {}, std::chrono::hours(1));
    // Waited for by the copies' own names, not by a count: midway the folder also holds
    // copies being written under hidden names, so that a count of 20 may come before
    // the last copy is there (seen under Wine).
    std::vector<std::string> copies;
    for (const std::string& source : sources) copies.push_back(DeriveTargetName(source, "K5").name);
    std::sort(copies.begin(), copies.end());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (out.List() != copies && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(out.List(), copies);
}

TEST_F(BatchRunTest, ARunThatIsNeverTakenFromStopsWhenItGoesAway) {
    const std::vector<std::string> sources = Sources(50);
    {
        // The worker is held at its first progress, which nobody takes.
        BatchRun run(
            sources, "K5", out.Text(), [] {}, 0ms);
    }
    EXPECT_LE(out.List().size(), 1u);
}

}  // namespace
}  // namespace namecopy
