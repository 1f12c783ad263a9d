// A window's batches through the shared session, with a front end that records what
// the session asks of it: the order of the boxes and the close, a close during a batch,
// drops with folders, and the words of the progress.

#include "app/common/batch_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/common/box_texts.h"
#include "app/common/progress_view.h"
#include "log_lines.h"
#include "progress_bytes_cases.h"
#include "temp_folder.h"

namespace namecopy {
namespace {

using namespace std::chrono_literals;
using testing_support::LogTextOf;
using testing_support::TempFolder;

// Records every call, as "hook: what"; takes on every wake, as a window's message
// loop would.
class RecordingFront : public BatchFront {
public:
    std::vector<std::string> calls;
    std::string log;
    std::string prefix = "K5";
    std::string targetFolder;
    std::function<void(const BatchProgress&)> onProgress;
    std::function<void()> onRunEvents;  // before the first take
    BatchSession session{*this, 0ms};   // every progress shown, the worker held for it

    void ShowErrorBox(const std::string& message) override { calls.push_back("error: " + message); }
    void ShowWarningBox(const BoxText& text) override { calls.push_back("warning: " + text.text); }
    void AppendLogLines(const std::string& lines) override { log += lines; }
    void ShowProgress(const BatchProgress& progress) override {
        if (onProgress) onProgress(progress);
    }
    void CloseWindow() override {
        calls.push_back(session.BatchRunning() ? "close during the batch" : "close");
    }
    std::string Prefix() override { return prefix; }
    std::string TargetFolder() override { return targetFolder; }
    void PostTake() override {
        const std::lock_guard lock(mutex_);
        ++posted_;
        changed_.notify_all();
    }
    void RunEventsUntil(const std::function<bool()>& finished) override {
        calls.push_back("batch");
        if (onRunEvents) onRunEvents();
        while (!finished()) {
            std::unique_lock lock(mutex_);
            ASSERT_TRUE(changed_.wait_for(lock, 20s, [this] { return posted_ > 0; }))
                << "the run never woke the front end";
            --posted_;
            lock.unlock();
            session.Take();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int posted_ = 0;
};

class BatchSessionTest : public testing::Test {
protected:
    TempFolder in;
    TempFolder out;
    RecordingFront front;

    BatchSessionTest() { front.targetFolder = out.Text(); }

    std::vector<std::string> Sources(int count) {
        std::vector<std::string> sources;
        for (int i = 0; i < count; ++i)
            sources.push_back(in.Write("a!xPrint" + std::to_string(i) + "_1.tif", "photo"));
        return sources;
    }

    void Run(const std::vector<std::string>& sources) {
        front.session.HandleEvent([&] { front.session.RunBatch(sources); });
    }
};

// What went wrong shows once the batch is over: the error that stopped it, then the copies
// that did not happen, then the close asked for meanwhile.
TEST_F(BatchSessionTest, TheErrorBoxComesFirstThenTheWarningThenTheClose) {
    const std::vector<std::string> sources = {in.Write("a!xTaken_1.tif", "a"),
                                              (in.path() / "b!xGone_1.tif").string()};
    out.Write("Taken_K5_1.jpg", "there before");
    front.onProgress = [&](const BatchProgress& progress) {
        // Held at the missing file's turn: the stop comes after it is opened.
        if (progress.source == sources[1]) {
            EXPECT_TRUE(front.session.CloseWaitsForBatch());
        }
    };
    Run(sources);

    ASSERT_EQ(front.calls.size(), 4U);
    EXPECT_EQ(front.calls[0], "batch");
    EXPECT_EQ(front.calls[1].rfind("error: ", 0), 0U) << front.calls[1];
    EXPECT_EQ(front.calls[2],
              "warning: " + FailedCopiesText({{.source = sources[0],
                                               .destination = out.Text() + "Taken_K5_1.jpg",
                                               .code = 0,
                                               .reason = CopyFailureReason::TargetExists}})
                                .text);
    EXPECT_EQ(front.calls[3], "close");
    EXPECT_EQ(front.log, LogTextOf({sources[0]}, "K5"));  // the missing file was not reached
}

// A close during a batch stops it before its next file and closes the window once the
// batch is over, once; a close with no batch does not wait.
TEST_F(BatchSessionTest, ACloseDuringABatchStopsItAndClosesAfter) {
    EXPECT_FALSE(front.session.CloseWaitsForBatch());
    const std::vector<std::string> sources = Sources(3);
    front.onProgress = [&](const BatchProgress& progress) {
        if (progress.source == sources[0]) {
            EXPECT_TRUE(front.session.CloseWaitsForBatch());
        }
    };
    Run(sources);

    EXPECT_EQ(front.calls, (std::vector<std::string>{"batch", "close"}));
    EXPECT_EQ(out.List(), std::vector<std::string>{"Print0_K5_1.jpg"});
    EXPECT_FALSE(front.session.BatchRunning());

    front.onProgress = {};
    front.calls.clear();
    Run({in.Write("z!xAgain_1.tif", "again")});
    EXPECT_EQ(front.calls, std::vector<std::string>{"batch"}) << "the close was kept";
}

// Cancel and a close alike mark the progress as stopping at once, on every front end: the
// latest progress is shown again then, and not after; the next batch starts afresh.
TEST_F(BatchSessionTest, CancelOrACloseMarksTheProgressAsStopping) {
    const std::vector<std::string> sources = Sources(3);
    for (const bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "a close" : "Cancel");
        std::vector<std::pair<std::string, bool>> shown;
        front.onProgress = [&](const BatchProgress& progress) {
            shown.emplace_back(progress.source, front.session.Stopping());
            if (progress.source != sources[1] || front.session.Stopping()) return;
            if (byClose)
                EXPECT_TRUE(front.session.CloseWaitsForBatch());
            else
                front.session.RequestStop();
        };
        TempFolder target;
        front.targetFolder = target.Text();
        front.calls.clear();
        Run(sources);
        ASSERT_GE(shown.size(), 3u);
        // Shown again at once, marked, and nothing shown after it unmarked.
        const auto marked =
            std::find_if(shown.begin(), shown.end(), [](const auto& seen) { return seen.second; });
        ASSERT_NE(marked, shown.end());
        EXPECT_EQ(marked->first, sources[1]);
        EXPECT_EQ(std::prev(marked)->first, sources[1]);
        EXPECT_TRUE(std::all_of(marked, shown.end(), [](const auto& seen) { return seen.second; }));
        front.onProgress = {};
        front.calls.clear();
        TempFolder again;
        front.targetFolder = again.Text();
        bool stoppingAgain = true;
        front.onProgress = [&](const BatchProgress&) { stoppingAgain = front.session.Stopping(); };
        Run({in.Write("z!xAgain_1.tif", "again")});
        EXPECT_FALSE(stoppingAgain) << "the next batch began as stopping";
    }
}

// However a batch ends, the window takes the next one: here the front end fails while the
// batch runs, which stops it, and the failure shows in the error box.
TEST_F(BatchSessionTest, ABatchThatFailsInTheWindowStopsAndTheNextOneRuns) {
    const std::vector<std::string> sources = Sources(2);
    front.onRunEvents = [] { throw std::runtime_error("Out of window handles"); };
    Run(sources);
    EXPECT_EQ(front.calls, (std::vector<std::string>{"batch", "error: Out of window handles"}));
    EXPECT_FALSE(front.session.BatchRunning());
    EXPECT_LT(out.List().size(), sources.size()) << "the batch went on without its window";

    front.onRunEvents = {};
    front.calls.clear();
    TempFolder again;
    front.targetFolder = again.Text();
    Run(sources);
    EXPECT_EQ(front.calls, std::vector<std::string>{"batch"});
    EXPECT_EQ(again.List().size(), sources.size());
}

// A click or a drop that reaches the window while a batch runs starts nothing.
TEST_F(BatchSessionTest, NoSecondBatchWhileOneRuns) {
    const std::vector<std::string> sources = Sources(2);
    bool ran = false;
    front.onProgress = [&](const BatchProgress&) {
        EXPECT_TRUE(front.session.BatchRunning());
        front.session.HandleEvent([&] { ran = true; });
    };
    Run(sources);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(front.session.BatchRunning());
    EXPECT_EQ(front.log, LogTextOf(sources, "K5"));
}

// A drop that holds a folder is refused whole, with the folders named; one without runs.
TEST_F(BatchSessionTest, ADropWithFoldersIsRefusedWithTheFoldersText) {
    const std::vector<std::string> files = Sources(1);
    const std::vector<std::string> folders = {in.Text() + "photos", in.Text() + "more"};
    front.session.HandleEvent([&] {
        front.session.DropFiles({files[0], folders[0], folders[1]}, folders);
    });
    EXPECT_EQ(front.calls,
              std::vector<std::string>{"warning: " + FoldersRefusedText(folders).text});
    EXPECT_TRUE(out.List().empty());
    EXPECT_TRUE(front.log.empty());

    front.calls.clear();
    front.session.HandleEvent([&] { front.session.DropFiles(files, {}); });
    EXPECT_EQ(front.calls, std::vector<std::string>{"batch"});
    EXPECT_EQ(out.List(), std::vector<std::string>{"Print0_K5_1.jpg"});
}

// The progress's words: files done of the total, the file under way, its bytes.
TEST(ProgressViewOf, ShowsTheCountTheFileAndItsBytes) {
    for (const auto& c : testing_support::kProgressBytesCases) {
        SCOPED_TRACE(c.text);
        const ProgressView view = ProgressViewOf({.filesDone = 1,
                                                  .filesTotal = 4,
                                                  .source = "/in/a!xBig_1.tif",
                                                  .bytesDone = c.done,
                                                  .bytesTotal = c.total});
        EXPECT_EQ(view.count, "Обработано файлов: 1 из 4");
        EXPECT_EQ(view.file, "a!xBig_1.tif");
        EXPECT_EQ(view.bytes, c.text);
        EXPECT_DOUBLE_EQ(view.bytesFraction, c.fraction);
    }
}

// Once a stop is asked for, the file's line says so and Cancel takes no more, until the
// disk is written out, which is said instead.
TEST(ProgressViewOf, SaysWhenTheBatchIsStopping) {
    const BatchProgress progress{.filesDone = 1,
                                 .filesTotal = 4,
                                 .source = "/in/a!xBig_1.tif",
                                 .bytesDone = 1,
                                 .bytesTotal = 2};
    EXPECT_FALSE(ProgressViewOf(progress).stopping);
    const ProgressView stopping = ProgressViewOf(progress, true);
    EXPECT_EQ(stopping.file, kStoppingText);
    EXPECT_TRUE(stopping.stopping);
    EXPECT_EQ(stopping.count, "Обработано файлов: 1 из 4");
    EXPECT_EQ(stopping.bytesStep, kBytesBarSteps / 2);
    BatchProgress syncing = progress;
    syncing.syncing = true;
    EXPECT_EQ(ProgressViewOf(syncing, true).file, "Записываю на диск… Не извлекайте его.");
}

TEST(ProgressViewOf, SaysWhileItWaitsForTheDisk) {
    const ProgressView view = ProgressViewOf(
        {.filesDone = 4, .filesTotal = 4, .source = "a!xBig_1.tif", .syncing = true});
    EXPECT_EQ(view.file, "Записываю на диск… Не извлекайте его.");
}

}  // namespace
}  // namespace namecopy
