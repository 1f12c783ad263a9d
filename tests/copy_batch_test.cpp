// The batch over real files in a temporary folder: what is copied, logged and reported.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/copy_batch.h"
#include "batch_recorder.h"
#include "log_lines.h"
#include "naming/target_name.h"
#include "platform.h"
#include "temp_folder.h"
#include "test_names.h"

namespace namecopy {
namespace {

using testing_support::BatchRecorder;
using testing_support::LinesOf;
using testing_support::PathOf;
using testing_support::ReadFile;
using testing_support::SomeBytes;
using testing_support::TempFolder;
namespace fs = std::filesystem;

// Runs whole batches over small real files and checks what a caller can see afterwards: the target
// folder, the log lines, the reported failures and any error thrown. A test writes its sources
// into one temporary folder, may replace callbacks in the recorder's events to step in mid-batch,
// then calls Run with the sources, a code and the target folder text. Run returns, or throws
// EInOutError, before the results are read. GoogleTest builds the fixture anew for each test, so
// files, log and failures do not carry over.
class CopyBatchTest : public testing::Test {
protected:
    TempFolder in;
    TempFolder out;
    BatchRecorder batch;
};

TEST_F(CopyBatchTest, CopiesEveryFileByteForByteWithItsModificationTime) {
    // The size is 3145735 bytes, an odd number, so copying in blocks of any even size must also
    // get a short last block right.
    const std::string big = SomeBytes(3 * 1024 * 1024 + 7);
    // The first name shows the whole renaming: everything through the '!' and the one character
    // after it goes, K5 is put in after the first underscore, '$' becomes 'n', '+' becomes 'p' and
    // the extension becomes .jpg. The second file holds bytes that text-mode copying could change
    // or stop at; its explicit length of 5 keeps the leading NUL from ending the string. The third
    // covers a file with no bytes.
    const std::vector<std::string> sources = {
        in.Write("0457!3Smith_10x15$mat+2.tiff", big),
        in.Write("0458!3Jones_9x13.png", std::string("\0\r\n\x1A\xFF", 5)),
        in.Write("0459!3Empty_1.tif", ""),
    };
    // Whole seconds: the standard library on Windows sets and reads file times no finer.
    const auto past = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                               std::chrono::hours(24 * 400));
    // The times are set 400 days back, so a copy that merely got the time of copying cannot pass.
    for (const std::string& source : sources) fs::last_write_time(PathOf(source), past);

    batch.Run(sources, "K5", out.Text());

    EXPECT_EQ(out.List(), (std::vector<std::string>{"Empty_K5_1.jpg", "Jones_K5_9x13.jpg",
                                                    "Smith_K5_10x15nmatp2.jpg"}));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of data, as EXPECT_EQ
    // would.
    EXPECT_TRUE(ReadFile(out / "Smith_K5_10x15nmatp2.jpg") == big);
    EXPECT_EQ(ReadFile(out / "Jones_K5_9x13.jpg"), std::string("\0\r\n\x1A\xFF", 5));
    EXPECT_EQ(ReadFile(out / "Empty_K5_1.jpg"), "");
    for (const std::string& name : out.List())
        EXPECT_EQ(fs::last_write_time(PathOf(out / name)), past) << name;
    EXPECT_EQ(batch.log, LinesOf(sources, "K5"));
    EXPECT_TRUE(batch.failures.empty());
    // The sources are only read.
    EXPECT_TRUE(ReadFile(sources[0]) == big);
}

TEST_F(CopyBatchTest, AnExistingTargetIsLeftAloneAndReportedAndTheBatchGoesOn) {
    out.Write("Smith_K5_1.jpg", "the earlier print");
    const std::vector<std::string> sources = {in.Write("a!xSmith_1.tif", "new"),
                                              in.Write("b!xJones_1.tif", "jones")};

    batch.Run(sources, "K5", out.Text());

    EXPECT_EQ(ReadFile(out / "Smith_K5_1.jpg"), "the earlier print");
    EXPECT_EQ(ReadFile(out / "Jones_K5_1.jpg"), "jones");
    // Both sources are in the log although the first was not copied: a line tells that a file's
    // turn came, not that its copy succeeded.
    EXPECT_EQ(batch.log, LinesOf(sources, "K5"));
    // A fatal check, since the lines below index the vector and would read past its end if nothing
    // was reported.
    ASSERT_EQ(batch.failures.size(), 1u);
    EXPECT_EQ(batch.failures[0].source, sources[0]);
    // The destination is the folder text and the new name put together with nothing between them,
    // so Text() has to end in a separator.
    EXPECT_EQ(batch.failures[0].destination, out.Text() + "Smith_K5_1.jpg");
    EXPECT_EQ(batch.failures[0].reason, CopyFailureReason::TargetExists);
    // The system's own error number differs between platforms, so only its being nonzero is
    // checked.
    EXPECT_NE(batch.failures[0].code, 0);
    EXPECT_EQ(out.List(), (std::vector<std::string>{"Jones_K5_1.jpg", "Smith_K5_1.jpg"}));
}

TEST_F(CopyBatchTest, OfTwoSourcesWithOneTargetTheFirstIsCopiedAndTheSecondReported) {
    // The names differ only in parts the renaming drops or replaces: the folder, the text through
    // the character after '!', and the extension. Both therefore become Smith_Z9_2.jpg.
    const std::vector<std::string> sources = {in.Write("one/x!1Smith_2.tif", "first"),
                                              in.Write("two/y!2Smith_2.png", "second")};

    batch.Run(sources, "Z9", out.Text());

    EXPECT_EQ(out.List(), std::vector<std::string>{"Smith_Z9_2.jpg"});
    // The content shows that the source listed first wins the name; the folder listing would look
    // the same if the second had won.
    EXPECT_EQ(ReadFile(out / "Smith_Z9_2.jpg"), "first");
    ASSERT_EQ(batch.failures.size(), 1u);
    EXPECT_EQ(batch.failures[0].source, sources[1]);
    EXPECT_EQ(batch.failures[0].reason, CopyFailureReason::TargetExists);
    EXPECT_EQ(batch.log, LinesOf(sources, "Z9"));
}

TEST_F(CopyBatchTest, TheFolderTextIsJoinedToTheNameAsTyped) {
    const std::string source = in.Write("a!xSmith_1.tif", "photo");
    const std::string folderText = out / "out";  // no separator at the end

    batch.Run({source}, "K5", folderText);

    // The last part of the folder text becomes the start of the file name: "out" and
    // "Smith_K5_1.jpg" give outSmith_K5_1.jpg in the parent folder.
    EXPECT_EQ(out.List(), std::vector<std::string>{"outSmith_K5_1.jpg"});
    EXPECT_EQ(ReadFile(folderText + "Smith_K5_1.jpg"), "photo");
}

TEST_F(CopyBatchTest, AnEmptyFolderTextMeansTheCurrentFolder) {
    const std::string source = in.Write("a!xSmith_1.tif", "photo");
    const fs::path before = fs::current_path();
    fs::current_path(out.path());
    batch.Run({source}, "K5", "");
    // The current folder belongs to the whole process, so it is put back for later tests. Windows
    // also refuses to delete a folder that is some process's current one, which matters once the
    // fixture's folders go.
    fs::current_path(before);

    EXPECT_EQ(ReadFile(out / "Smith_K5_1.jpg"), "photo");
}

TEST_F(CopyBatchTest, AMissingTargetFolderIsReportedForEveryFile) {
    const std::vector<std::string> sources = {in.Write("a!xSmith_1.tif", "1"),
                                              in.Write("b!xJones_1.tif", "2")};
    const std::string folderText = out.Text() + "no such folder/";

    batch.Run(sources, "K5", folderText);

    EXPECT_TRUE(out.List().empty());
    // Two reports for two sources: a missing target folder counts against each file and does not
    // end the batch, unlike a source that cannot be opened.
    ASSERT_EQ(batch.failures.size(), 2u);
    for (const CopyFailure& failure : batch.failures)
        EXPECT_EQ(failure.reason, CopyFailureReason::FolderNotFound) << failure.destination;
    EXPECT_EQ(batch.failures[1].destination, folderText + "Jones_K5_1.jpg");
    EXPECT_EQ(batch.log, LinesOf(sources, "K5"));
}

// A source that cannot be opened ends the batch there: the earlier copies and lines
// stay, nothing of that file or any later one is logged or copied.
struct StopCase {
    const char* what;
    // A std::string and not a char pointer, so that a path can carry a NUL in its middle.
    std::string missingPath;  // in the input folder
    int code;
    const char* message;
    bool wineSaysNotFound = false;  // Wine reports a name too long for it as missing
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its description
// instead of dumping the struct's bytes.
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.what; }

class BatchStopsAtAnUnopenableSource : public CopyBatchTest,
                                       public testing::WithParamInterface<StopCase> {};

TEST_P(BatchStopsAtAnUnopenableSource, KeepingWhatWasDone) {
    const StopCase& c = GetParam();
    // A plain file, there for the case whose path runs through it as if it were a folder.
    in.Write("a_file", "");
    // The bad path stands between two good sources, so the test can tell what came before the stop
    // from what would come after. With an empty missingPath it names the input folder itself.
    const std::vector<std::string> sources = {in.Write("a!xFirst_1.tif", "1"), in / c.missingPath,
                                              in.Write("c!xThird_1.tif", "3")};
    try {
        batch.Run(sources, "K5", out.Text());
        // FAIL returns from the test at once, so the checks after the try block run only when the
        // error was thrown.
        FAIL() << "no error";
    } catch (const EInOutError& error) {
#ifdef _WIN32
        // On Windows the braces after the #endif are the else branch of this condition; elsewhere
        // they are a plain block that runs each time.
        if (c.wineSaysNotFound && testing_support::UnderWine()) {
            EXPECT_EQ(error.code(), 2);
            EXPECT_STREQ(error.what(), "File not found");
        } else
#endif
        {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    EXPECT_EQ(out.List(), std::vector<std::string>{"First_K5_1.jpg"});
    EXPECT_EQ(batch.log, LinesOf({sources[0]}, "K5"));
}

// The long name has 312 characters, over the 255 that common filesystems allow for one name. The
// NUL case passes its length explicitly, as the string would otherwise end after "b!xNul_1.tif"
// and be an ordinary missing file with code 2 instead of 3.
INSTANTIATE_TEST_SUITE_P(
    Causes, BatchStopsAtAnUnopenableSource,
    testing::Values(
        StopCase{"missing file", "b!xGone_1.tif", 2, "File not found"},
        StopCase{"missing folder", "no folder/b!xGone_1.tif", 3, "Invalid filename"},
        StopCase{"a file used as a folder", "a_file/b!xGone_1.tif", 3, "Invalid filename"},
        StopCase{"a folder", "", 5, "File access denied"},
        StopCase{"a name too long", std::string(300, 'n') + "!xLong_1.tif", 3, "Invalid filename",
                 true},
        StopCase{"a NUL in the path", std::string("b!xNul_1.tif\0.x", 16), 3, "Invalid filename"}),
    [](const auto& paramInfo) { return testing_support::TestNameOf(paramInfo.param.what); });

TEST_F(CopyBatchTest, ASourceDeletedBeforeItsTurnStopsTheBatchWithFileNotFound) {
    const std::vector<std::string> sources = {in.Write("a!xFirst_1.tif", "1"),
                                              in.Write("b!xSecond_1.tif", "2")};
    // Progress for a file is reported before it is opened, so deleting it here makes the opening
    // fail although the file existed when the batch began. A repeated report does no harm:
    // fs::remove just returns false for a file already gone.
    batch.events.progress = [&](const BatchProgress& progress) {
        if (progress.source == sources[1]) fs::remove(PathOf(sources[1]));
    };
    try {
        batch.Run(sources, "K5", out.Text());
        // Unlike FAIL this does not return, so the folder and the log are still checked.
        ADD_FAILURE() << "the batch went on past a deleted source";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.code(), 2);
        EXPECT_STREQ(error.what(), "File not found");
    }
    EXPECT_EQ(out.List(), std::vector<std::string>{"First_K5_1.jpg"});
    EXPECT_EQ(batch.log, LinesOf({sources[0]}, "K5"));
}

TEST_F(CopyBatchTest, AFileThatAppearsAtTheTargetMeanwhileIsNeverOverwritten) {
    const std::string source = in.Write("a!xSmith_1.tif", "ours");
    // The lines are logged after the source is open and before the copy starts.
    batch.events.appendLine = [&](const std::string&) {
        // The existence check keeps this to a single write, however many lines are logged.
        if (!fs::exists(PathOf(out / "Smith_K5_1.jpg"))) out.Write("Smith_K5_1.jpg", "theirs");
    };
    batch.Run({source}, "K5", out.Text());

    EXPECT_EQ(ReadFile(out / "Smith_K5_1.jpg"), "theirs");
    ASSERT_EQ(batch.failures.size(), 1u);
    EXPECT_EQ(batch.failures[0].reason, CopyFailureReason::TargetExists);
    EXPECT_EQ(out.List(), std::vector<std::string>{"Smith_K5_1.jpg"});
}

TEST_F(CopyBatchTest, AFolderTextWithANulCopiesNothingAndSaysSo) {
    const std::string source = in.Write("a!xSmith_1.tif", "photo");
    // The length of 6 keeps the text after the NUL. Cut at the NUL, the target would be a file
    // named x; with the "/../" resolved, it would be the usual Smith_K5_1.jpg. The empty listing
    // rules out both.
    batch.Run({source}, "K5", out.Text() + std::string("x\0/../", 6));
    EXPECT_TRUE(out.List().empty());
    ASSERT_EQ(batch.failures.size(), 1u);
    EXPECT_EQ(batch.failures[0].reason, CopyFailureReason::Other);
}

TEST_F(CopyBatchTest, EventsLeftEmptyAreNotCalled) {
    const std::string source = in.Write("a!xSmith_1.tif", "photo");
    // With the target taken, both copies fail, so the failure event comes due as well as those for
    // progress, logging and stopping.
    out.Write("Smith_K5_1.jpg", "taken");
    EXPECT_NO_THROW(CopyBatch({source, source}, "K5", out.Text(), BatchEvents{}));
    EXPECT_EQ(ReadFile(out / "Smith_K5_1.jpg"), "taken");
}

TEST_F(CopyBatchTest, ReportsProgressBeforeEachFileAndStopsWhenAsked) {
    const std::vector<std::string> sources = {
        in.Write("a!xA_1.tif", "1"), in.Write("b!xB_1.tif", "2"), in.Write("c!xC_1.tif", "3")};
    std::vector<std::string> seen;
    batch.events.progress = [&](const BatchProgress& progress) {
        EXPECT_EQ(progress.filesTotal, 3u);
        // Skipping the later reports leaves one entry in seen for each file announced.
        if (progress.bytesTotal != 0) return;  // before the file opens; later ones count its bytes
        // Only the files before it can be done; with copies at once some may not be yet.
        EXPECT_LE(progress.filesDone, seen.size());
        seen.push_back(progress.source);
    };
    // This turns true once B is announced. B must still be copied, while C must be neither
    // announced nor copied.
    batch.events.stopRequested = [&] { return seen.size() == 2; };

    batch.Run(sources, "K5", out.Text());

    EXPECT_EQ(seen, (std::vector<std::string>{sources[0], sources[1]}));
    EXPECT_EQ(out.List(), (std::vector<std::string>{"A_K5_1.jpg", "B_K5_1.jpg"}));
}

// A stop heard within a large file: that file counts as not copied, nothing of it is
// left, the batch ends there without a report.
TEST_F(CopyBatchTest, AStopWithinALargeFileDropsItsCopyWhole) {
    const std::vector<std::string> sources = {in.Write("a!xFirst_1.tif", "1"),
                                              in.Write("b!xLarge_1.tif", SomeBytes(64 << 20)),
                                              in.Write("c!xThird_1.tif", "3")};
    std::vector<std::uint64_t> largeBytes;
    batch.events.progress = [&](const BatchProgress& progress) {
        // Reports with no bytes done are passed over, so the stop is asked for only once part of
        // the large file has been copied.
        if (progress.source == sources[1] && progress.bytesDone > 0)
            largeBytes.push_back(progress.bytesDone);
    };
    batch.events.stopRequested = [&] { return !largeBytes.empty(); };

    batch.Run(sources, "K5", out.Text());

#ifdef _WIN32
    if (largeBytes.empty() && testing_support::UnderWine())
        GTEST_SKIP() << "Wine's CopyFileExW calls no progress routine";
#endif
    ASSERT_FALSE(largeBytes.empty()) << "no bytes reported within the file";
    // The first report already gives all 67108864 bytes, so the copy was complete before a stop
    // could be heard.
    if (largeBytes[0] == 64u << 20)
        GTEST_SKIP() << "the filesystem cloned the file at once: nothing to interrupt";
    // A single entry means no further bytes were reported after the stop was asked for.
    EXPECT_EQ(largeBytes.size(), 1u);
    EXPECT_TRUE(batch.failures.empty());
    EXPECT_EQ(out.List(), std::vector<std::string>{"First_K5_1.jpg"});
}

TEST(EInOutError, TheMessageIsChosenByTheCode) {
    // The first seven codes have messages of their own; the others, zero and negative ones
    // included, fall back to "I/O error" and the number.
    const std::pair<int, const char*> table[] = {
        {2, "File not found"},
        {3, "Invalid filename"},
        {4, "Too many open files"},
        {5, "File access denied"},
        {100, "Read beyond end of file"},
        {101, "Disk full"},
        {106, "Invalid numeric input"},
        {32, "I/O error 32"},
        {0, "I/O error 0"},
        {-1, "I/O error -1"},
        {1, "I/O error 1"},
    };
    for (const auto& [code, message] : table) {
        const EInOutError error(code);
        EXPECT_EQ(error.code(), code);
        EXPECT_STREQ(error.what(), message);
    }
}

}  // namespace
}  // namespace namecopy
