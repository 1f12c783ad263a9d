// What only the Windows file layer does: sharing with other programs, Windows' own
// codes, names outside any code page, and the temporary beside the target.

#include "batch/win32/file_layer_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "batch/copy_batch.h"
#include "batch/file_layer.h"
#include "batch/win32/file_layer_win32.h"
#include "batch_recorder.h"
#include "log_lines.h"
#include "naming/target_name.h"
#include "temp_folder.h"
#include "test_names.h"

namespace namecopy {
namespace {

using testing_support::BatchRecorder;
using testing_support::PathOf;
using testing_support::ReadFile;
using testing_support::TempFolder;
namespace fs = std::filesystem;
namespace win32 = file_layer::win32;

// A handle that another program holds on a file.
class OtherHandle {
public:
    // The open takes an existing file and never creates one. A failed open does not throw: the
    // handle stays invalid and error() tells why, so a test can expect the refusal.
    OtherHandle(const std::string& path, DWORD access, DWORD share)
        : handle_(::CreateFileW(PathOf(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)),
          error_(handle_ == INVALID_HANDLE_VALUE ? ::GetLastError() : 0) {}
    ~OtherHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    // A copy would close the same handle a second time.
    OtherHandle(const OtherHandle&) = delete;
    OtherHandle& operator=(const OtherHandle&) = delete;

    DWORD error() const { return error_; }  // 0 when it opened

private:
    // Must stay declared before error_: members are initialised in declaration order, and error_
    // is worked out from handle_.
    HANDLE handle_;
    DWORD error_;
};

// Googletest takes only letters, digits and underscores in a parameter's test name, and no two
// alike in one suite, so the cases' words go through this and must differ within a suite.
std::string NameOf(const char* what) { return testing_support::TestNameOf(what); }

// The log lines expected for a batch of one source, which is what the log must hold when the batch
// stops after its first copy.
std::vector<std::string> LinesOf(const std::string& source, const std::string& prefix) {
    return testing_support::LinesOf({source}, prefix);
}

// Googletest builds a new fixture for each test, so both folders start empty and the recorder
// holds nothing from an earlier run. The folders are members, so they outlive any handle opened in
// a test body.
class Win32FileLayer : public testing::Test {
protected:
    TempFolder in;
    TempFolder out;
    BatchRecorder batch;
};

// Another program's handle on a source: the batch may share it with readers only.
struct HolderCase {
    const char* what;
    // Access and share go unchanged to CreateFileW for the other program's handle.
    DWORD access;
    DWORD share;
    int code;  // 0 when the batch copies the file
};

// Googletest finds this through the type's namespace and prints the case's words in failures,
// instead of the struct's raw bytes.
void PrintTo(const HolderCase& c, std::ostream* out) { *out << c.what; }

class ASourceHeldByAnotherProgram : public Win32FileLayer,
                                    public testing::WithParamInterface<HolderCase> {};

// The held file is the middle one of three, so the test sees both that the copy before it stands
// and that the one after it is never made.
TEST_P(ASourceHeldByAnotherProgram, IsSharedWithReadersOnly) {
    const HolderCase& c = GetParam();
    const std::vector<std::string> sources = {in.Write("a!xFirst_1.tif", "1"),
                                              in.Write("b!xHeld_1.tif", "2"),
                                              in.Write("c!xThird_1.tif", "3")};
    // Opened after the sources are written, since a handle that shares nothing would block the
    // writing. It is held to the end of the test and so through the whole run.
    const OtherHandle holder(sources[1], c.access, c.share);
    ASSERT_EQ(holder.error(), 0u);

    if (c.code == 0) {
        batch.Run(sources, "K5", out.Text());
        EXPECT_EQ(out.List(),
                  (std::vector<std::string>{"First_K5_1.jpg", "Held_K5_1.jpg", "Third_K5_1.jpg"}));
        return;
    }
    try {
        batch.Run(sources, "K5", out.Text());
        // FAIL() returns from the test, so a batch that wrongly succeeds does not go on to the
        // checks below.
        FAIL() << "no error";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.what(), "I/O error " + std::to_string(c.code));
    }
    // The first copy was finished before the held source was reached. The third source could be
    // opened, but the batch had already stopped.
    EXPECT_EQ(out.List(), std::vector<std::string>{"First_K5_1.jpg"});
    EXPECT_EQ(batch.log, LinesOf(sources[0], "K5"));
}

// Windows checks sharing both ways: the new open must share what the existing handle may do, and
// the existing handle must share what the new open asks. A writer is refused with 32 (a sharing
// violation) whatever it shares, because the batch does not share writing. A reader with share 0
// is refused because it denies the batch's own reading. The last two only read and let others
// read, so both checks pass.
INSTANTIATE_TEST_SUITE_P(
    Holders, ASourceHeldByAnotherProgram,
    testing::Values(HolderCase{"a writer", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 32},
                    HolderCase{"a writer that shares everything", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 32},
                    HolderCase{"a reader that shares with nobody", GENERIC_READ, 0, 32},
                    HolderCase{"a reader that lets writers in", GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
                    HolderCase{"a reader that lets readers in", GENERIC_READ, FILE_SHARE_READ, 0}),
    [](const auto& paramInfo) { return NameOf(paramInfo.param.what); });

TEST_F(Win32FileLayer, WhileTheBatchHoldsASourceOthersMayReadItButNotChangeIt) {
    const std::string source = in.Write("a!xHeld_1.tif", "ours");
    std::vector<DWORD> seen;
    // The log callback is used as a moment when the batch has the source open. The probes run at
    // the first line only; another round would add four more results and break the comparison
    // below.
    batch.events.appendLine = [&](const std::string&) {
        if (!seen.empty()) return;
        // This handle shares reading alone, so it opens only if the batch's handle has no write
        // access. The temporary object is gone at the end of the statement, so it cannot disturb
        // the next probe.
        seen.push_back(OtherHandle(source, GENERIC_READ, FILE_SHARE_READ).error());
        // These probes share everything, so a refusal can only come from what the batch's handle
        // does not share.
        constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        seen.push_back(OtherHandle(source, GENERIC_WRITE, kAll).error());
        seen.push_back(OtherHandle(source, DELETE, kAll).error());
        // DeleteFileW needs delete access to the file as well, so it meets the same refusal as the
        // probe before it. The error is read at once, before another call can replace it.
        seen.push_back(::DeleteFileW(PathOf(source).c_str()) ? 0 : ::GetLastError());
    };
    batch.Run({source}, "K5", out.Text());

    EXPECT_EQ(seen, (std::vector<DWORD>{0, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION,
                                        ERROR_SHARING_VIOLATION}));
    EXPECT_EQ(ReadFile(source), "ours");
    EXPECT_EQ(ReadFile(out / "Held_K5_1.jpg"), "ours");
}

// A source that cannot be opened for Windows' own reasons stops the batch there.
struct OpenCase {
    const char* what;
    std::string path;  // in the input folder, unless it names a device
    // The code the exception must carry. Codes 2, 3 and 5 have a text of their own; the others
    // here read "I/O error" and the number.
    int code;
    const char* message;
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.what; }

class AnUnopenableSource : public Win32FileLayer, public testing::WithParamInterface<OpenCase> {};

TEST_P(AnUnopenableSource, StopsTheBatchWithWindowsCode) {
    const OpenCase& c = GetParam();
    // Two cases need this folder. Without it, the missing file inside it would give 3 (path not
    // found) instead of 2 (file not found), and opening the folder itself would not give 5.
    in.MakeFolder("folder");
    // The input folder's text ends with a separator, so the case's path is simply added. The
    // device name must stand alone to be passed as typed.
    const std::string path = c.path == "NUL" ? c.path : in.Text() + c.path;
    // A good source goes first, so that its copy in the output shows the batch stopped at the
    // second one and not before it began.
    const std::vector<std::string> sources = {in.Write("a!xFirst_1.tif", "1"), path};
    try {
        batch.Run(sources, "K5", out.Text());
        FAIL() << "no error";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.code(), c.code);
        EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(out.List(), std::vector<std::string>{"First_K5_1.jpg"});
}

INSTANTIATE_TEST_SUITE_P(
    Causes, AnUnopenableSource,
    testing::Values(
        OpenCase{"a missing folder on a path with backslashes", "no folder\\b!xGone_1.tif", 3,
                 "Invalid filename"},
        OpenCase{"a missing file in a folder", "folder\\b!xGone_1.tif", 2, "File not found"},
        OpenCase{"a folder without a final separator", "folder", 5, "File access denied"},
        OpenCase{"a device", "NUL", 5, "File access denied"},
        OpenCase{"bytes that are not UTF-8", "b!x\xC0\xAF_1.tif", 1113, "I/O error 1113"},
        // What the window makes of a name holding a surrogate without its partner.
        OpenCase{"an encoded surrogate", "b!x\xED\xA0\x80_1.tif", 1113, "I/O error 1113"},
        OpenCase{"a character Windows does not allow", "b!x<_1.tif", 123, "I/O error 123"}),
    [](const auto& paramInfo) { return NameOf(paramInfo.param.what); });

// What stands at the target is left as it was, the copy is reported with the code
// Windows gives, and nothing else is left in the folder.
struct TakenCase {
    const char* what;
    // Runs before the batch and may put a file or a folder there; the test reads the attributes
    // afterwards to see which it is.
    std::function<void(const TempFolder& out)> occupy;  // puts something at Taken_K5_1.jpg
    // Set on the source before the run. A read-only source gives a read-only copy, and even then
    // nothing may be left beside the target.
    DWORD sourceAttributes;
};

void PrintTo(const TakenCase& c, std::ostream* out) { *out << c.what; }

class AnExistingTarget : public Win32FileLayer, public testing::WithParamInterface<TakenCase> {};

// ASSERT_TRUE returns from this function only: the test is marked as failed but its body goes on.
void SetAttributes(const std::string& path, DWORD attributes) {
    ASSERT_TRUE(::SetFileAttributesW(PathOf(path).c_str(), attributes)) << path;
}

TEST_P(AnExistingTarget, IsLeftUntouchedAndReportedWithWindowsCode) {
    const TakenCase& c = GetParam();
    const std::string source = in.Write("a!xTaken_1.tif", "ours");
    SetAttributes(source, c.sourceAttributes);
    c.occupy(out);
    const std::string target = out / "Taken_K5_1.jpg";
    // Read after the target is occupied and before the run, so that the later comparison shows a
    // change made by the batch and nothing else.
    const DWORD attributesBefore = ::GetFileAttributesW(PathOf(target).c_str());
    const bool isFile = !(attributesBefore & FILE_ATTRIBUTE_DIRECTORY);

    batch.Run({source}, "K5", out.Text());

    ASSERT_EQ(batch.failures.size(), 1u);
    const CopyFailure& failure = batch.failures[0];
    // Windows has two codes for a name that is taken. Both are accepted here, and both must lead
    // to the same reason.
    EXPECT_TRUE(failure.code == ERROR_FILE_EXISTS || failure.code == ERROR_ALREADY_EXISTS)
        << failure.code;
    EXPECT_EQ(failure.reason, CopyFailureReason::TargetExists);
    EXPECT_EQ(failure.destination, target);
    EXPECT_EQ(::GetFileAttributesW(PathOf(target).c_str()), attributesBefore);
    if (isFile) {
        // A folder has no content to compare; for it, the unchanged attributes and the listing are
        // the proof.
        EXPECT_EQ(ReadFile(target), "theirs");
    }
    EXPECT_EQ(out.List(), std::vector<std::string>{"Taken_K5_1.jpg"});
    // Puts the code really given into the test report, since the check above lets either one pass.
    RecordProperty("code", failure.code);
    SetAttributes(source, FILE_ATTRIBUTE_NORMAL);
}

// Shared by the cases whose target is a file. The text differs from the source's "ours", so an
// overwrite would show.
const auto kTheirs = [](const TempFolder& out) { out.Write("Taken_K5_1.jpg", "theirs"); };

INSTANTIATE_TEST_SUITE_P(
    Targets, AnExistingTarget,
    testing::Values(TakenCase{"a file", kTheirs, FILE_ATTRIBUTE_NORMAL},
                    TakenCase{"a file, from a read-only source", kTheirs, FILE_ATTRIBUTE_READONLY},
                    TakenCase{"a read-only hidden file",
                              [](const TempFolder& out) {
                                  // The file is written first and then made read-only, because a
                                  // read-only file cannot be opened for writing.
                                  kTheirs(out);
                                  SetAttributes(out / "Taken_K5_1.jpg",
                                                FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
                              },
                              FILE_ATTRIBUTE_NORMAL},
                    TakenCase{"a folder",
                              [](const TempFolder& out) { out.MakeFolder("Taken_K5_1.jpg"); },
                              FILE_ATTRIBUTE_NORMAL}),
    [](const auto& paramInfo) { return NameOf(paramInfo.param.what); });

// A destination that cannot take the copy: refused with Windows' code, nothing left.
struct RefusedCase {
    const char* what;
    // Added to the output folder's text as it stands, and the copy's name follows with no
    // separator put between. "a<b" therefore becomes the start of the file name a<bSmith_K5_1.jpg,
    // while "missing\\" names a folder.
    std::string folderText;  // after the output folder's own text
    int code;
    // Listed apart from the code because the code does not settle it: ERROR_INVALID_NAME goes with
    // NameNotAllowed for "a<b" but with Other for the text with a NUL inside.
    CopyFailureReason reason;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.what; }

class ARefusedDestination : public Win32FileLayer,
                            public testing::WithParamInterface<RefusedCase> {};

// A refused destination is recorded as a failure and Run returns normally, unlike a source that
// cannot be opened, which ends the batch with an exception.
TEST_P(ARefusedDestination, LeavesNothingBehind) {
    const RefusedCase& c = GetParam();
    const std::string source = in.Write("a!xSmith_1.tif", "photo");

    batch.Run({source}, "K5", out.Text() + c.folderText);

    ASSERT_EQ(batch.failures.size(), 1u);
    EXPECT_EQ(batch.failures[0].code, c.code);
    EXPECT_EQ(batch.failures[0].reason, c.reason);
    EXPECT_EQ(out.List(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, ARefusedDestination,
    testing::Values(RefusedCase{"a missing folder", "missing\\", ERROR_PATH_NOT_FOUND,
                                CopyFailureReason::FolderNotFound},
                    RefusedCase{"a character Windows does not allow", "a<b", ERROR_INVALID_NAME,
                                CopyFailureReason::NameNotAllowed},
                    // A prefix "K:" makes such a name: a stream of a file "Smith_K".
                    RefusedCase{"a colon past the drive", "K:_", ERROR_INVALID_NAME,
                                CopyFailureReason::NameNotAllowed},
                    RefusedCase{"bytes that are not UTF-8", "\xFF", ERROR_NO_UNICODE_TRANSLATION,
                                CopyFailureReason::NameNotAllowed},
                    RefusedCase{"a NUL inside", std::string("a\0b", 3), ERROR_INVALID_NAME,
                                CopyFailureReason::Other},
                    // A long prefix, or a folder text that runs into the name, as here.
                    RefusedCase{"a name longer than the disk takes", std::string(300, 'a'),
                                ERROR_FILENAME_EXCED_RANGE, CopyFailureReason::NameTooLong}),
    [](const auto& paramInfo) { return NameOf(paramInfo.param.what); });

// A disk whose limit is counted in bytes (a Linux disk under Wine) refuses a name that
// fits in characters but not in bytes, with "not found" or "invalid name": it is told
// as too long.
TEST_F(Win32FileLayer, ANameTooLongInBytesIsToldAsTooLong) {
    std::string prefix;
    for (int i = 0; i < 200; ++i) prefix += "я";  // 200 characters, 400 bytes
    batch.Run({in.Write("a!xSmith_1.tif", "photo")}, prefix, out.Text());

    ASSERT_EQ(batch.failures.size(), 1u);
    EXPECT_EQ(batch.failures[0].reason, CopyFailureReason::NameTooLong)
        << "code " << batch.failures[0].code;
    EXPECT_EQ(out.List(), std::vector<std::string>{});

    // As long, with a character Windows refuses: that is the reason.
    batch.Run({in.Write("b!xSmith_1.tif", "photo")}, prefix + "?", out.Text());
    ASSERT_EQ(batch.failures.size(), 2u);
    EXPECT_EQ(batch.failures[1].reason, CopyFailureReason::NameNotAllowed)
        << "code " << batch.failures[1].code;
}

// The name rule drops everything up to the "!" and one character after it, puts the prefix before
// the number, turns "$" into "n" and ends the name in .jpg. The dropped character here takes two
// bytes in UTF-8, so a rule that counted bytes would leave half of it and spoil the name.
TEST_F(Win32FileLayer, NamesOutsideAnyCodePageAreCopiedUnderTheirOwnName) {
    // Cyrillic, Greek and a character beyond the 16-bit range.
    const std::string source = in.Write("а!бПривет_1$ΣΩ\xF0\x9F\x98\x80.tif", "photo");
    // The separator is needed: without it the folder's name would run into the copy's name.
    const std::string folder = out.MakeFolder("Готово") + "\\";

    batch.Run({source}, "ПС", folder);

    EXPECT_TRUE(batch.failures.empty());
    EXPECT_EQ(out.List("Готово"), std::vector<std::string>{"Привет_ПС_1nΣΩ\xF0\x9F\x98\x80.jpg"});
    EXPECT_EQ(ReadFile(folder + "Привет_ПС_1nΣΩ\xF0\x9F\x98\x80.jpg"), "photo");
}

TEST_F(Win32FileLayer, TheTemporaryStaysInTheTargetsOwnFolder) {
    // The name rule keeps folders after the "!", so the copy lands in a subfolder, and
    // both separators may be typed.
    const std::string source = in.Write("a!xsub/Smith_1.tif", "photo");
    // The subfolder has to be there beforehand, as a copy into a missing folder is refused.
    out.MakeFolder("sub");
    const std::string folderText = out.Text();
    // Swaps the folder text's final backslash for a slash, so the destination holds both kinds of
    // separator.
    batch.Run({source}, "K5", folderText.substr(0, folderText.size() - 1) + "/");

    EXPECT_TRUE(batch.failures.empty());
    // Both levels are listed, so a temporary left in either folder would show as an extra name.
    EXPECT_EQ(out.List(), std::vector<std::string>{"sub"});
    EXPECT_EQ(out.List("sub"), std::vector<std::string>{"Smith_K5_1.jpg"});
}

TEST_F(Win32FileLayer, ACopyOfAReadOnlySourceIsReadOnlyAsWindowsCopiesIt) {
    const std::string source = in.Write("a!xLocked_1.tif", "photo");
    SetAttributes(source, FILE_ATTRIBUTE_READONLY);
    batch.Run({source}, "K5", out.Text());
    // The source can be reset here without touching the result, since the copy is already made.
    // Windows refuses to delete a read-only file, so the attribute has to come off before
    // clean-up; the copy gets the same at the end.
    SetAttributes(source, FILE_ATTRIBUTE_NORMAL);

    const std::string copy = out / "Locked_K5_1.jpg";
    EXPECT_EQ(ReadFile(copy), "photo");
    EXPECT_TRUE(::GetFileAttributesW(PathOf(copy).c_str()) & FILE_ATTRIBUTE_READONLY);
    SetAttributes(copy, FILE_ATTRIBUTE_NORMAL);
}

// A copy keeps its source's last write time and the attributes Windows' own copy keeps.
struct KeptCase {
    const char* what;
    DWORD attributes;
};

void PrintTo(const KeptCase& c, std::ostream* out) { *out << c.what; }

class ACopiedSource : public Win32FileLayer, public testing::WithParamInterface<KeptCase> {};

TEST_P(ACopiedSource, GivesItsCopyItsTimeAndAttributes) {
    const std::string source = in.Write("a!xKept_1.tif", "photo");
    const HANDLE file = ::CreateFileW(PathOf(source).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SYSTEMTIME when{2001, 2, 6, 3, 4, 5, 6, 700};  // long before the copy
    FILETIME lastWrite{};
    ::SystemTimeToFileTime(&when, &lastWrite);
    const bool timeSet = ::SetFileTime(file, nullptr, nullptr, &lastWrite);
    ::CloseHandle(file);
    ASSERT_TRUE(timeSet);
    // Read-only last, as Wine asks of a user who is not root (the copy does the same).
    const DWORD writable = GetParam().attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    SetAttributes(source, writable ? writable : FILE_ATTRIBUTE_NORMAL);
    SetAttributes(source, GetParam().attributes);
    WIN32_FILE_ATTRIBUTE_DATA before{};
    ASSERT_TRUE(::GetFileAttributesExW(PathOf(source).c_str(), GetFileExInfoStandard, &before));

    batch.Run({source}, "K5", out.Text());

    const std::string copy = out / "Kept_K5_1.jpg";
    WIN32_FILE_ATTRIBUTE_DATA after{};
    const bool copied = ::GetFileAttributesExW(PathOf(copy).c_str(), GetFileExInfoStandard, &after);
    SetAttributes(source, FILE_ATTRIBUTE_NORMAL);
    if (copied) SetAttributes(copy, FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(copied) << "no copy; failures: " << batch.failures.size();
    EXPECT_EQ(ReadFile(copy), "photo");
    EXPECT_EQ(::CompareFileTime(&after.ftLastWriteTime, &before.ftLastWriteTime), 0);
    constexpr DWORD kShown =
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    EXPECT_EQ(after.dwFileAttributes & kShown, before.dwFileAttributes & kShown);
    EXPECT_EQ(before.dwFileAttributes & kShown, GetParam().attributes & kShown);
}

INSTANTIATE_TEST_SUITE_P(Attributes, ACopiedSource,
                         testing::Values(KeptCase{"none", FILE_ATTRIBUTE_NORMAL},
                                         KeptCase{"hidden", FILE_ATTRIBUTE_HIDDEN},
                                         KeptCase{"system and archive",
                                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
                                         KeptCase{"read-only, hidden and system",
                                                  FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                      FILE_ATTRIBUTE_SYSTEM}),
                         [](const auto& paramInfo) { return NameOf(paramInfo.param.what); });

// One copy made directly, with what it tells between chunks.
struct ChunkedCopy {
    // Running totals, not chunk sizes: two full chunks give 1 MiB and then 2 MiB.
    std::vector<std::uint64_t> copied;
    std::function<void()> whileCopying;  // at each chunk
    // Compared with the number of totals received, so 2 asks for the stop once two chunks have
    // been reported.
    int stopAfterChunk = 0;              // 0: never
    bool stopped = false;

    // Only a stop is caught here. A refused copy leaves as an exception and fails the test that
    // called it. The lists and flags are not cleared, so each copy needs a new object.
    void Run(const std::string& source, const std::string& target) {
        file_layer::SourceFile file(source);
        file_layer::CopyControl control;
        control.copied = [this](std::uint64_t bytes) {
            copied.push_back(bytes);
            if (whileCopying) whileCopying();
        };
        control.stopRequested = [this] {
            return stopAfterChunk != 0 && copied.size() >= static_cast<std::size_t>(stopAfterChunk);
        };
        try {
            file_layer::TargetFolders folders;
            file_layer::CopyWithoutOverwrite(file, target, folders, control);
        } catch (const file_layer::CopyStopped&) {
            stopped = true;
        }
        // Reached after a finished copy and after a stopped one.
        file.Close();
    }
};

// The chunk size that the expected totals below rest on. A change of the file layer's chunk size
// would have to be made here too.
constexpr std::uint64_t kMiB = 1 << 20;

TEST_F(Win32FileLayer, ALargeCopyTellsItsBytesChunkByChunkAndStopsBetweenThem) {
    // Three full chunks and a last one of 5 bytes, so the totals must end at the exact size and
    // not at a multiple of the chunk.
    const std::string content = testing_support::SomeBytes(3 * kMiB + 5);
    const std::string source = in.Write("a!xLarge_1.tif", content);
    ChunkedCopy whole;
    whole.Run(source, out / "Large_K5_1.jpg");
    EXPECT_FALSE(whole.stopped);
    EXPECT_EQ(whole.copied, (std::vector<std::uint64_t>{kMiB, 2 * kMiB, 3 * kMiB, 3 * kMiB + 5}));
    EXPECT_EQ(ReadFile(out / "Large_K5_1.jpg"), content);

    ChunkedCopy stopped;
    // Two chunks of the four are written when the stop is heard, so there is a partly written
    // temporary to remove.
    stopped.stopAfterChunk = 2;
    stopped.Run(source, out / "Stopped_K5_1.jpg");
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.copied, (std::vector<std::uint64_t>{kMiB, 2 * kMiB}));
    EXPECT_EQ(out.List(), std::vector<std::string>{"Large_K5_1.jpg"});  // nothing left over

    // A copy of one chunk is finished once begun: the stop is heard only between chunks.
    const std::string small = in.Write("a!xSmall_1.tif", "one chunk");
    ChunkedCopy once;
    // The stop is asked for as soon as the only chunk is reported, but no further chunk follows at
    // which it could be heard.
    once.stopAfterChunk = 1;
    once.Run(small, out / "Small_K5_1.jpg");
    EXPECT_FALSE(once.stopped);
    EXPECT_EQ(ReadFile(out / "Small_K5_1.jpg"), "one chunk");
}

DWORD AttributesOf(const std::string& path) { return ::GetFileAttributesW(PathOf(path).c_str()); }

TEST_F(Win32FileLayer, TheTemporaryIsHiddenWhileItIsWrittenAndTheCopyIsNot) {
    // A leading dot hides nothing on Windows. (Wine hides dot files by their name unless
    // told otherwise: the tests' prefix tells it, so that only the attribute counts.)
    out.Write(".dot", "");
    // The probe file must be gone again before the copy starts, or the listing made at each chunk
    // would count it too.
    ASSERT_FALSE(AttributesOf(out / ".dot") & FILE_ATTRIBUTE_HIDDEN)
        << "dot files are hidden by their name here (Wine's ShowDotFiles)";
    ::DeleteFileW(PathOf(out / ".dot").c_str());

    // Two chunks give two calls, and each should find one name in the folder, the temporary. That
    // makes the two entries expected below; a target already visible during the copy would add
    // more.
    const std::string source = in.Write("a!xLarge_1.tif", std::string(2 * kMiB, 'x'));
    std::vector<DWORD> seen;
    ChunkedCopy copy;
    copy.whileCopying = [&] {
        for (const std::string& name : out.List()) seen.push_back(AttributesOf(out / name));
    };
    copy.Run(source, out / "Large_K5_1.jpg");

    ASSERT_EQ(seen.size(), 2u);
    for (const DWORD attributes : seen)
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN) << attributes;
    // This fails for a missing copy too: GetFileAttributesW then returns INVALID_FILE_ATTRIBUTES,
    // which has every bit set.
    EXPECT_FALSE(AttributesOf(out / "Large_K5_1.jpg") & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(Win32FileLayer, OurTemporariesThatNoProgramHoldsAreRemovedByTheNextCopy) {
    const std::string stale = out.Write(".namecopy-0123456789abcdef.tmp", "left by a killed copy");
    SetAttributes(stale, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    const std::string held = out.Write(".namecopy-fedcba9876543210.tmp", "a copy under way");
    const OtherHandle holder(held, GENERIC_WRITE, 0);  // as a copy under way holds it
    ASSERT_EQ(holder.error(), 0u);
    // Somebody's files, however like ours.
    const std::vector<std::string> others = {
        ".namecopy-0123456789abcdef-notes.txt", ".namecopy-0000000000ABCDEF.tmp",
        ".namecopy-ghijklmnopqrstuv.tmp", ".namecopy-notours.tmp",
        "x.namecopy-0123456789abcdef.tmp"};
    for (const std::string& name : others) out.Write(name, "somebody's");

    batch.Run({in.Write("a!xSmith_1.tif", "photo")}, "K5", out.Text());

    std::vector<std::string> left = others;
    left.push_back(".namecopy-fedcba9876543210.tmp");
    left.push_back("Smith_K5_1.jpg");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(out.List(), left);
}

// A larger copy looks at its name before it is made, to spare the work; what it sees
// then decides nothing. A name taken at that look but free at the copy's turn (an
// earlier copy of the batch that failed and went) is the copy's.
TEST_F(Win32FileLayer, ANameTakenAtTheEarlyLookButFreeAtTheTurnIsCopied) {
    const std::string content = testing_support::SomeBytes(kMiB);
    // One full chunk is enough to count as a larger copy here, the kind that takes the early look.
    const std::string source = in.Write("a!xTurn_1.tif", content);
    const std::string earlier = out.Write("Turn_K5_1.jpg", "an earlier copy, under way");
    file_layer::SourceFile file(source);
    file_layer::TargetFolders folders;
    file_layer::CopyControl control;
    // Called at the copy's turn, after the early look has found the name taken. Deleting the file
    // here frees the name just in time. Had the early look decided, the copy would have been
    // refused with an exception and the test would fail.
    control.publishing = [&] { ::DeleteFileW(PathOf(earlier).c_str()); };
    file_layer::CopyWithoutOverwrite(file, earlier, folders, control);
    file.Close();
    EXPECT_EQ(ReadFile(earlier), content);
}

// A larger copy that fails before its turn is "exists" when its name is taken at its
// turn, as the one-by-one batch, which looks at the name first, reports it. Here the
// folder is missing while the copy is made and comes, with the name, by its turn.
TEST_F(Win32FileLayer, ACopyThatFailsBeforeATurnThatFindsItsNameTakenIsExists) {
    const std::string source = in.Write("a!xLate_1.tif", testing_support::SomeBytes(kMiB));
    // Not created yet, so the copy's first attempt fails for want of a folder.
    const std::string folder = out.Text() + "later\\";
    file_layer::SourceFile file(source);
    file_layer::TargetFolders folders;
    file_layer::CopyControl control;
    // By the copy's turn both folder and name exist, so the reason must change from the missing
    // folder to the taken name.
    control.publishing = [&] {
        out.MakeFolder("later");
        out.Write("later\\Late_K5_1.jpg", "an earlier copy");
    };
    try {
        file_layer::CopyWithoutOverwrite(file, folder + "Late_K5_1.jpg", folders, control);
        // Does not leave the test, so the source is still closed and the earlier file's content
        // still checked.
        ADD_FAILURE() << "the copy was made";
    } catch (const file_layer::CopyRefused& refused) {
        EXPECT_EQ(refused.reason, CopyFailureReason::TargetExists) << "code " << refused.code;
    }
    file.Close();
    EXPECT_EQ(ReadFile(folder + "Late_K5_1.jpg"), "an earlier copy");
}

TEST_F(Win32FileLayer, SourcesAndTargetsPastThePlainPathLimitAreCopied) {
    // Three folders of 100 characters: both paths are over 300 characters long.
    std::string folders;
    // Three times 100 characters and a separator make 303, past the plain limit of 260 whatever
    // the temporary folder's own length.
    for (const char c : {'p', 'q', 'r'}) folders += std::string(100, c) + "\\";
    const std::string source = in.Write(folders + "a!xDeep_1.tif", "photo");
    const std::string target = out.MakeFolder(folders) + "\\";
    ASSERT_GT(source.size(), 300u);
    ASSERT_GT(target.size(), 300u);

    batch.Run({source}, "K5", target);

    EXPECT_TRUE(batch.failures.empty());
    EXPECT_EQ(ReadFile(target + "Deep_K5_1.jpg"), "photo");
    // The disk is asked about through the long folder too, and gives the short one's answer.
    EXPECT_EQ(file_layer::SeeksAreSlow(target + "x"), file_layer::SeeksAreSlow(out / "x"));

    // Removed here: the temporary folders' own removal stops at the plain limit.
    for (const std::string& folder : {in.Text(), out.Text()}) {
        // The extended-length prefix is put on once, while the path is long. The loop shortens the
        // path from its end, so the prefix stays on for all three levels.
        std::wstring path = win32::ForWideCalls(PathOf(folder + folders).wstring());
        ::DeleteFileW((path + (folder == in.Text() ? L"a!xDeep_1.tif" : L"Deep_K5_1.jpg")).c_str());
        // RemoveDirectoryW takes empty folders only, so the file goes first and then the folders
        // from the innermost outwards. The count must match the three letters used to build the
        // path.
        for (int level = 0; level < 3; ++level) {
            EXPECT_TRUE(::RemoveDirectoryW(path.c_str())) << ::GetLastError();
            // Cuts the last folder off but keeps the separator before it. The search starts at
            // size - 2 to step over the closing backslash, so "p\\q\\r\\" becomes "p\\q\\".
            path.resize(path.find_last_of(L'\\', path.size() - 2) + 1);
        }
    }
}

TEST(Win32Paths, LongPathsAreGivenTheExtendedLengthForm) {
    // 3 + 250 + 1 = 254 characters; with "a.jpg" it makes 259, which already has to get the long
    // form.
    const std::wstring folder = L"c:\\" + std::wstring(250, L'f') + L"\\";
    // Windows does not tidy a path that has the extended prefix, so slashes and ".." must be
    // resolved before it is added. A network path trades its two leading backslashes for the UNC
    // form, and a path that already has the prefix must not get a second one.
    const std::pair<std::wstring, std::wstring> table[] = {
        {L"c:\\out\\a.jpg", L"c:\\out\\a.jpg"},
        {L"c:/out/../a.jpg", L"c:/out/../a.jpg"},  // short: as typed, Windows reads it
        {folder + L"a.jpg", L"\\\\?\\" + folder + L"a.jpg"},
        {L"c:/" + std::wstring(250, L'f') + L"/x/../a.jpg", L"\\\\?\\" + folder + L"a.jpg"},
        {L"\\\\server\\share\\" + std::wstring(250, L's'),
         L"\\\\?\\UNC\\server\\share\\" + std::wstring(250, L's')},
        {L"\\\\?\\" + folder + L"a.jpg", L"\\\\?\\" + folder + L"a.jpg"},
    };
    for (const auto& [path, form] : table)
        EXPECT_EQ(win32::ForWideCalls(path), form) << fs::path(path).string();
}

TEST(Win32Codes, RefusedCopiesAreGivenTheirReason) {
    // Several codes share one reason. The last two rows stand for codes without a reason of their
    // own, which must come out as Other.
    const std::pair<unsigned long, CopyFailureReason> table[] = {
        {ERROR_FILE_EXISTS, CopyFailureReason::TargetExists},
        {ERROR_ALREADY_EXISTS, CopyFailureReason::TargetExists},
        {ERROR_PATH_NOT_FOUND, CopyFailureReason::FolderNotFound},
        {ERROR_INVALID_DRIVE, CopyFailureReason::FolderNotFound},
        {ERROR_BAD_NETPATH, CopyFailureReason::FolderNotFound},
        {ERROR_DIRECTORY, CopyFailureReason::FolderNotFound},
        {ERROR_ACCESS_DENIED, CopyFailureReason::AccessDenied},
        {ERROR_WRITE_PROTECT, CopyFailureReason::AccessDenied},
        {ERROR_DISK_FULL, CopyFailureReason::DiskFull},
        {ERROR_HANDLE_DISK_FULL, CopyFailureReason::DiskFull},
        {ERROR_INVALID_NAME, CopyFailureReason::NameNotAllowed},
        {ERROR_FILENAME_EXCED_RANGE, CopyFailureReason::NameTooLong},
        {ERROR_NO_UNICODE_TRANSLATION, CopyFailureReason::NameNotAllowed},
        {ERROR_FILE_TOO_LARGE, CopyFailureReason::FileTooLarge},
        {ERROR_CRC, CopyFailureReason::ReadWriteError},
        {ERROR_READ_FAULT, CopyFailureReason::ReadWriteError},
        {ERROR_WRITE_FAULT, CopyFailureReason::ReadWriteError},
        {ERROR_IO_DEVICE, CopyFailureReason::ReadWriteError},
        {ERROR_DEVICE_NOT_CONNECTED, CopyFailureReason::ReadWriteError},
        {ERROR_TOO_MANY_OPEN_FILES, CopyFailureReason::TooManyOpenFiles},
        {ERROR_SHARING_VIOLATION, CopyFailureReason::Other},
        {ERROR_REQUEST_ABORTED, CopyFailureReason::Other},
    };
    for (const auto& [code, reason] : table) EXPECT_EQ(win32::ReasonFor(code), reason) << code;
}

// Copies made at once share the open files and the disk's room (and the user's quota on
// it): a copy refused for running out of one of them might have been made alone.
TEST(Win32Codes, OpenFilesDiskSpaceAndQuotaAreSharedByCopiesMadeAtOnce) {
    // The last four would be refused in the same way if the copy were made alone, so they must
    // give false.
    const std::pair<unsigned long, bool> table[] = {
        {ERROR_TOO_MANY_OPEN_FILES, true}, {ERROR_DISK_FULL, true},
        {ERROR_HANDLE_DISK_FULL, true},    {ERROR_NOT_ENOUGH_QUOTA, true},
        {ERROR_FILE_EXISTS, false},        {ERROR_FILE_TOO_LARGE, false},
        {ERROR_ACCESS_DENIED, false},      {ERROR_WRITE_FAULT, false},
    };
    for (const auto& [code, shared] : table) {
        // The reason is Other in every row, so the answer has to come from the code. The cast is
        // needed because braces do not allow the narrowing to int.
        const file_layer::CopyRefused refused{static_cast<int>(code), CopyFailureReason::Other};
        EXPECT_EQ(file_layer::RanOutOfSharedResource(refused), shared) << code;
    }
}

TEST(Win32Paths, TheFolderOfADestinationEndsAtItsLastSeparatorOrDrive) {
    // Either separator counts, and the last one wins. With no separator, a single letter and a
    // colon make the folder, so "c:Smith_K5_1.jpg" gives 2 characters. The colon in "_K5_:a.jpg"
    // follows no single drive letter, so it gives 0, as the empty text does.
    const std::pair<const wchar_t*, const wchar_t*> table[] = {
        {L"c:\\out\\Smith_K5_1.jpg", L"c:\\out\\"},
        {L"c:\\outSmith_K5_1.jpg", L"c:\\"},
        {L"c:/out/sub\\a.jpg", L"c:/out/sub\\"},
        {L"c:\\out\\sub/a.jpg", L"c:\\out\\sub/"},
        {L"c:Smith_K5_1.jpg", L"c:"},
        {L"Z:a.jpg", L"Z:"},
        {L"\\\\server\\share\\a.jpg", L"\\\\server\\share\\"},
        {L"Smith_K5_1.jpg", L""},
        {L"_K5_:a.jpg", L""},
        {L"", L""},
    };
    for (const auto& [path, folder] : table) {
        // A view compares by characters; two plain pointers would be compared by address.
        const std::wstring_view text = path;
        EXPECT_EQ(text.substr(0, win32::FolderLength(text)), folder) << fs::path(path).string();
    }
}

// A ":" stands only after a drive letter; anywhere else it would name a stream.
TEST(Win32Paths, AColonPastTheDriveIsFound) {
    const struct {
        const wchar_t* path;
        bool found;
    } table[] = {
        {L"c:\\out\\Smith_K5_1.jpg", false},
        {L"c:Smith_K5_1.jpg", false},
        {L"\\\\?\\C:\\out\\a.jpg", false},
        {L"\\\\.\\C:\\out\\a.jpg", false},
        {L"\\\\server\\share\\a.jpg", false},
        {L"Smith_K5_1.jpg", false},
        {L"", false},
        {L"c:\\out\\Smith_K:_1.jpg", true},
        {L"c:\\out:x\\a.jpg", true},
        {L"c::a.jpg", true},
        {L"Smith_K:_1.jpg", true},
        {L"1:a.jpg", true},
        {L"\\\\?\\C:\\out\\a:b.jpg", true},
        {L"\\\\server\\share\\a:b.jpg", true},
    };
    for (const auto& [path, found] : table)
        EXPECT_EQ(win32::ColonPastTheDrive(path), found) << fs::path(path).string();
}

}  // namespace
}  // namespace namecopy
