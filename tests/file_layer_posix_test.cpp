// What only the POSIX file layer does: locks, special files, other users, a full
// disk, links at the target and each way of publishing a copy.

#include "batch/posix/file_layer_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/copy_batch.h"
#include "batch/file_layer.h"
#include "batch/posix/file_layer_posix.h"
#include "batch/threads.h"
#include "batch_recorder.h"
#include "child_process.h"
#include "copies_in_pieces.h"
#include "seccomp_filter.h"
#include "somebodys_files.h"
#include "temp_folder.h"

namespace namecopy::file_layer::posix {
void PrintTo(Publication publication, std::ostream* out) {
    switch (publication) {
        case Publication::UnnamedTemporary: *out << "UnnamedTemporary"; return;
        case Publication::UnnamedTemporaryThroughProc:
            *out << "UnnamedTemporaryThroughProc";
            return;
        case Publication::RenameNoReplace: *out << "RenameNoReplace"; return;
        case Publication::LinkThenUnlink: *out << "LinkThenUnlink"; return;
        case Publication::ExclusiveCreate: *out << "ExclusiveCreate"; return;
    }
}
}  // namespace namecopy::file_layer::posix

namespace namecopy {
namespace {

using file_layer::CopyRefused;
using file_layer::SourceFile;
using file_layer::posix::Publication;
using testing_support::BatchRecorder;
using testing_support::CopiesInPiecesInto;
using testing_support::ReadFile;
using testing_support::RunInChild;
using testing_support::SomeBytes;
using testing_support::TempFolder;
using testing_support::ThreadsOfThisProcess;
namespace fs = std::filesystem;

// Checks inside a child process report by exit status: 0 is success, any other value
// names the check that failed.
#define CHILD_CHECK(condition, status)                                    \
    do {                                                                  \
        if (!(condition)) {                                               \
            std::fprintf(stderr, "child check failed: %s\n", #condition); \
            return status;                                                \
        }                                                                 \
    } while (0)

class PosixFileLayer : public testing::Test {
protected:
    TempFolder in;
    TempFolder out;
    BatchRecorder batch;
};

TEST_F(PosixFileLayer, ASourceLockedByAnotherProgramStopsTheBatchWithTheSystemsCode) {
    const std::vector<std::string> sources = {in.Write("a!xFirst_1.tif", "1"),
                                              in.Write("b!xLocked_1.tif", "2")};
    const int holder = ::open(sources[1].c_str(), O_RDWR);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    try {
        batch.Run(sources, "K5", out.Text());
        ADD_FAILURE() << "no error";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.code(), EWOULDBLOCK);
        EXPECT_EQ(error.what(), "I/O error " + std::to_string(EWOULDBLOCK));
    }
    ::close(holder);
    EXPECT_EQ(out.List(), std::vector<std::string>{"First_K5_1.jpg"});
}

TEST_F(PosixFileLayer, TheSharedLockLetsOtherReadersIn) {
    const std::string source = in.Write("a!xShared_1.tif", "1");
    const int reader = ::open(source.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(reader, LOCK_SH), 0);
    batch.Run({source}, "K5", out.Text());
    ::close(reader);
    EXPECT_EQ(ReadFile(out / "Shared_K5_1.jpg"), "1");
}

TEST_F(PosixFileLayer, FoldersFifosDevicesAndSocketsAreRefusedAsAccessDeniedWithoutWaiting) {
    const std::string fifo = in / "x!1Pipe_1.tif";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string socketPath = in / "x!1Socket_1.tif";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const std::string& source : {in.MakeFolder("x!1Folder_1.tif"), fifo, socketPath,
                                      std::string("/dev/null"), std::string("/dev/tty")}) {
        try {
            SourceFile file(source);
            ADD_FAILURE() << source << " opened";
        } catch (const EInOutError& error) {
            EXPECT_EQ(error.code(), 5) << source;
            EXPECT_STREQ(error.what(), "File access denied");
            // The system's own code says why, never a box code read as an errno (EIO).
            EXPECT_NE(error.systemCode(), EIO) << source;
            EXPECT_NE(error.systemCode(), 0) << source;
        }
    }
    ::close(listener);
}

TEST_F(PosixFileLayer, ASourceRemovedWhileHeldIsStillCopiedWhole) {
    const std::string content = SomeBytes(200000);
    const std::string source = in.Write("a!xGone_1.tif", content);
    batch.events.appendLine = [&](const std::string&) { fs::remove(source); };
    batch.Run({source}, "K5", out.Text());
    EXPECT_TRUE(ReadFile(out / "Gone_K5_1.jpg") == content);
}

TEST_F(PosixFileLayer, ASourceThatGrowsAfterTheOpenIsCopiedToItsEnd) {
    const std::string start = SomeBytes(100000, 1), more = SomeBytes(100000, 2);
    const std::string source = in.Write("a!xGrows_1.tif", start);
    bool grown = false;
    batch.events.appendLine = [&](const std::string&) {
        if (!std::exchange(grown, true))
            std::ofstream(source, std::ios::binary | std::ios::app) << more;
    };
    batch.Run({source}, "K5", out.Text());
    const std::string copy = ReadFile(out / "Grows_K5_1.jpg");
    EXPECT_EQ(copy.size(), start.size() + more.size());
    EXPECT_TRUE(copy == start + more);
}

// Another program appending to a source while it is copied, faster than the copy reads:
// each time the progress shows the copy's bytes, it makes the source `lead` bytes longer
// than that before the batch goes on, up to `most` bytes in all.
class Appender {
public:
    Appender(const std::string& path, off_t lead, off_t most)
        : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)),
          lead_(lead),
          most_(most),
          thread_([this] { Append(); }) {}
    ~Appender() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
        thread_.join();
        ::close(fd_);
    }

    // Called with the bytes the progress shows: returns once the source is longer by the lead.
    void Shown(std::uint64_t bytesDone) {
        std::unique_lock<std::mutex> lock(mutex_);
        wanted_ = std::max<off_t>(wanted_, static_cast<off_t>(bytesDone) + lead_);
        changed_.notify_all();
        changed_.wait(lock, [&] { return size_ >= wanted_ || exhausted_; });
    }

    // Whether the copy read on until the appender had nothing more to give.
    bool exhausted() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return exhausted_;
    }

private:
    void Append() {
        const std::string block(1 << 20, 'g');
        std::unique_lock<std::mutex> lock(mutex_);
        struct stat now {};
        ::fstat(fd_, &now);
        size_ = now.st_size;
        for (;;) {
            changed_.wait(lock, [&] { return ended_ || (size_ < wanted_ && !exhausted_); });
            if (ended_) return;
            while (size_ < wanted_ && !exhausted_) {
                if (::write(fd_, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                    exhausted_ = true;
                size_ += static_cast<off_t>(block.size());
                exhausted_ = exhausted_ || size_ >= most_;
            }
            changed_.notify_all();
        }
    }

    const int fd_;
    const off_t lead_, most_;
    std::mutex mutex_;
    std::condition_variable changed_;
    off_t size_ = 0, wanted_ = 0;
    bool exhausted_ = false, ended_ = false;
    std::thread thread_;
};

// A source that another program keeps appending to while it is copied, one by one or at
// once: the copy ends where the source ended as it began, and is refused as changed (or
// made of just those bytes, where at once the copy was done before the append); the batch
// goes on with the next file. In a child with an alarm, so that a copy that follows the
// writer without end fails the test instead of holding it.
TEST_F(PosixFileLayer, ASourceAppendedToWhileItIsCopiedIsRefusedNotFollowed) {
    constexpr off_t kStart = 16 << 20, kLead = 24 << 20, kMost = 200 << 20;
    for (const std::size_t copiesAtOnce : {1u, 4u}) {
        const std::string start = SomeBytes(kStart, 3);
        const std::string source = in.Write("a!xGrowing_1.tif", start);
        const std::string after = in.Write("b!xAfter_1.tif", "after");
        const std::string folder = out.Text() + std::to_string(copiesAtOnce) + "/";
        fs::create_directory(folder);
        const int status = RunInChild([&] {
            ::alarm(120);
            Appender appender(source, kLead, kMost);
            batch.events.progress = [&](const BatchProgress& progress) {
                if (progress.bytesDone > 0) appender.Shown(progress.bytesDone);
            };
            CopyBatch({source, after}, "K5", folder, batch.events, copiesAtOnce);
            CHILD_CHECK(!appender.exhausted(), 10);
            CHILD_CHECK(ReadFile(folder + "After_K5_1.jpg") == "after", 11);
            const bool refused = batch.failures.size() == 1 &&
                                 batch.failures[0].reason == CopyFailureReason::SourceChanged;
            if (refused) CHILD_CHECK(!fs::exists(folder + "Growing_K5_1.jpg"), 12);
            // One by one the append comes between the chunks of the copy.
            CHILD_CHECK(refused || (copiesAtOnce > 1 && batch.failures.empty() &&
                                    ReadFile(folder + "Growing_K5_1.jpg") == start),
                        13);
            return 0;
        });
        EXPECT_EQ(status, 0) << copiesAtOnce << " at once: "
                             << (status == 128 + SIGALRM ? "the batch did not end"
                                 : status == 10 ? "the copy read on as long as the source grew"
                                                : "see the child's check above");
        fs::remove(source);
    }
}

TEST_F(PosixFileLayer, AReadErrorIsARefusedCopyThatLeavesNothing) {
    // Reading this process's memory at address 0 fails with EIO.
    batch.Run({"/proc/self/mem"}, "K5", out.Text());
    ASSERT_EQ(batch.failures.size(), 1u);
    EXPECT_EQ(batch.failures[0].code, EIO);
    EXPECT_EQ(batch.failures[0].reason, CopyFailureReason::ReadWriteError);
    EXPECT_TRUE(out.List().empty());
}

TEST_F(PosixFileLayer, TooManyOpenFilesStopsTheBatchWithItsOwnMessage) {
    const std::string source = in.Write("a!xMany_1.tif", "1");
    const int status = RunInChild([&] {
        const rlimit few{32, 32};
        CHILD_CHECK(::setrlimit(RLIMIT_NOFILE, &few) == 0, 10);
        // Descriptors of its own: standard input may be closed.
        int last = -1;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) last = fd;
        try {
            SourceFile file(source);
            return 11;
        } catch (const EInOutError& error) {
            // The sanitizers' checks of the calls below open files of their own.
            for (int fd = last; fd > last - 8; --fd) ::close(fd);
            CHILD_CHECK(error.code() == 4, 12);
            CHILD_CHECK(std::string(error.what()) == "Too many open files", 13);
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(PosixFileLayer, ACopyHasTheSourcesPermissionsLessTheUmask) {
    const std::string source = in.Write("a!xMode_1.tif", "1");
    ASSERT_EQ(::chmod(source.c_str(), 06754), 0);
    const mode_t previous = ::umask(027);
    batch.Run({source}, "K5", out.Text());
    ::umask(previous);
    struct stat copy {};
    ASSERT_EQ(::stat((out / "Mode_K5_1.jpg").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 07777, 0750u);
}

TEST_F(PosixFileLayer, ASymlinkAtTheTargetIsNeverWrittenThrough) {
    const std::string source = in.Write("a!xLink_1.tif", "ours");
    const std::string pointedTo = in / "pointed-to";
    ASSERT_EQ(::symlink(pointedTo.c_str(), (out / "Link_K5_1.jpg").c_str()), 0);  // dangling
    const std::string existing = in.Write("existing", "theirs");
    ASSERT_EQ(::symlink(existing.c_str(), (out / "Link_K6_1.jpg").c_str()), 0);

    batch.Run({source}, "K5", out.Text());
    batch.Run({source}, "K6", out.Text());

    EXPECT_FALSE(fs::exists(pointedTo));
    EXPECT_EQ(ReadFile(existing), "theirs");
    EXPECT_EQ(fs::read_symlink(out / "Link_K5_1.jpg"), pointedTo);
    ASSERT_EQ(batch.failures.size(), 2u);
    for (const CopyFailure& failure : batch.failures) {
        EXPECT_EQ(failure.code, EEXIST);
        EXPECT_EQ(failure.reason, CopyFailureReason::TargetExists);
    }
    EXPECT_EQ(out.List(), (std::vector<std::string>{"Link_K5_1.jpg", "Link_K6_1.jpg"}));
}

TEST_F(PosixFileLayer, ReasonsCarryTheSystemsCode) {
    const std::string source = in.Write("a!xCode_1.tif", "1");
    batch.Run({source}, "K5", out.Text() + "missing/");
    out.Write("Code_K5_1.jpg", "");
    batch.Run({source}, "K5", out.Text());
    ASSERT_EQ(batch.failures.size(), 2u);
    EXPECT_EQ(batch.failures[0].code, ENOENT);
    EXPECT_EQ(batch.failures[1].code, EEXIST);
}

// Every way of publishing gives the same result: the whole content with its time under
// the name, nothing else in the folder, and an existing name refused and untouched.
class EachPublication : public PosixFileLayer, public testing::WithParamInterface<Publication> {};

TEST_P(EachPublication, PublishesWholeOrRefuses) {
    const std::string content = SomeBytes(1500000);
    const std::string source = in.Write("a!xPub_1.tif", content);
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1000);
    fs::last_write_time(source, past);
    out.Write("Taken.jpg", "theirs");

    SourceFile file(source);
    file_layer::posix::CopyWithoutOverwrite(file, out / "Pub.jpg", GetParam());
    file_layer::posix::CopyWithoutOverwrite(file, out / "Again.jpg", GetParam());
    try {
        file_layer::posix::CopyWithoutOverwrite(file, out / "Taken.jpg", GetParam());
        ADD_FAILURE() << "overwrote";
    } catch (const CopyRefused& refused) {
        EXPECT_EQ(refused.code, EEXIST);
    }
    file.Close();

    for (const char* copy : {"Pub.jpg", "Again.jpg"}) {
        EXPECT_TRUE(ReadFile(out / copy) == content) << copy;
        EXPECT_EQ(fs::last_write_time(out / copy), past) << copy;
    }
    EXPECT_EQ(ReadFile(out / "Taken.jpg"), "theirs");
    EXPECT_EQ(out.List(), (std::vector<std::string>{"Again.jpg", "Pub.jpg", "Taken.jpg"}));
}

// What stands at the name is never replaced, whether the way's own link, rename or
// exclusive create is what finds it (a small copy takes no look at the name first; a
// larger one finds a name that appears after its look) or the look does: a file, or a
// symlink that points nowhere. A fresh name is published the way asked for.
TEST_P(EachPublication, NeverReplacesWhatStandsAtTheName) {
    struct Case {
        const char* name;
        std::size_t size;
        bool link;         // a dangling symlink stands there, else a file of theirs
        bool appearsLate;  // it appears just before the copy takes its name
    };
    const Case table[] = {
        {"SmallOntoFile.jpg", 1000, false, false},   {"SmallOntoLink.jpg", 1000, true, false},
        {"SmallLateFile.jpg", 1000, false, true},    {"SmallLateLink.jpg", 1000, true, true},
        {"LargeOntoFile.jpg", 200000, false, false}, {"LargeOntoLink.jpg", 200000, true, false},
        {"LargeLateFile.jpg", 200000, false, true},  {"LargeLateLink.jpg", 200000, true, true},
    };
    const std::string pointedTo = in / "pointed-to";
    const auto place = [&](const Case& c) {
        if (c.link)
            ASSERT_EQ(::symlink(pointedTo.c_str(), (out / c.name).c_str()), 0) << c.name;
        else
            out.Write(c.name, "theirs");
    };
    std::vector<std::string> names;
    for (const Case& c : table) {
        names.push_back(c.name);
        if (!c.appearsLate) place(c);
        SourceFile file(in.Write(std::string("a!x") + c.name, SomeBytes(c.size)));
        file_layer::CopyControl control;
        bool placed = false, written = false;
        control.publishing = [&] {
            if (c.appearsLate && !std::exchange(placed, true)) place(c);
        };
        control.copied = [&](std::uint64_t) { written = true; };
        try {
            file_layer::posix::CopyWithoutOverwrite(file, out / c.name, GetParam(), control);
            ADD_FAILURE() << c.name << ": replaced";
        } catch (const CopyRefused& refused) {
            EXPECT_EQ(refused.code, EEXIST) << c.name;
        }
        EXPECT_EQ(placed, c.appearsLate) << c.name;
        // A larger copy looks at its name first, so as not to be made in vain.
        EXPECT_FALSE(written && c.size >= 64 << 10 && !c.appearsLate) << c.name;
        if (c.link)
            EXPECT_EQ(fs::read_symlink(out / c.name), pointedTo) << c.name;
        else
            EXPECT_EQ(ReadFile(out / c.name), "theirs") << c.name;
    }
    EXPECT_FALSE(fs::exists(pointedTo));

    SourceFile file(in.Write("a!xFresh.tif", "fresh"));
    EXPECT_EQ(file_layer::posix::CopyWithoutOverwrite(file, out / "Fresh.jpg", GetParam()),
              GetParam());
    EXPECT_EQ(ReadFile(out / "Fresh.jpg"), "fresh");
    names.push_back("Fresh.jpg");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(out.List(), names);  // no temporary left beside them
}

INSTANTIATE_TEST_SUITE_P(Ways, EachPublication,
                         testing::Values(Publication::UnnamedTemporary,
                                         Publication::UnnamedTemporaryThroughProc,
                                         Publication::RenameNoReplace, Publication::LinkThenUnlink,
                                         Publication::ExclusiveCreate),
                         testing::PrintToStringParamName());

// Another user: a source we may not read stops the batch with "File access denied";
// a folder we may not write is a refused copy. Under root the child becomes an
// unprivileged user, since root may read and write anything; otherwise the modes deny
// the owner as well.
bool BecomeUnprivileged() {
    if (::geteuid() != 0) return true;
    constexpr uid_t kNobody = 65534;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
           ::setresuid(kNobody, kNobody, kNobody) == 0;
}

TEST_F(PosixFileLayer, AccessDeniedForAnUnprivilegedUser) {
    const std::string readable = in.Write("a!xOpen_1.tif", "1");
    const std::string secret = in.Write("b!xSecret_1.tif", "2");
    ASSERT_EQ(::chmod(secret.c_str(), 0000), 0);
    const std::string writable = out.MakeFolder("writable");
    ASSERT_EQ(::chmod(writable.c_str(), 0777), 0);
    const std::string closed = out.MakeFolder("closed");
    ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);

    const int status = RunInChild([&] {
        CHILD_CHECK(BecomeUnprivileged(), 10);
        // A user the modes do not bind (one with capabilities) could not show it.
        if (::access(secret.c_str(), R_OK) == 0 || ::access(closed.c_str(), W_OK) == 0) return 77;
        BatchRecorder child;
        child.Run({readable}, "K5", closed + "/");
        CHILD_CHECK(child.failures.size() == 1, 11);
        CHILD_CHECK(child.failures[0].reason == CopyFailureReason::AccessDenied, 12);
        try {
            child.Run({readable, secret}, "K5", writable + "/");
            return 13;
        } catch (const EInOutError& error) {
            CHILD_CHECK(error.code() == 5, 14);
            CHILD_CHECK(std::string(error.what()) == "File access denied", 15);
            CHILD_CHECK(error.systemCode() == EACCES, 17);
        }
        CHILD_CHECK(fs::exists(writable + "/Open_K5_1.jpg"), 16);
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "this user may read and write whatever the modes say";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.List(), (std::vector<std::string>{"closed", "writable"}));
    EXPECT_TRUE(out.List("closed").empty());
}

// A full disk, for real: a 1 MiB tmpfs in a mount namespace of our own. The copy that
// does not fit is reported and leaves nothing behind; one that fits is made.
bool MountSmallTmpfs(const std::string& where, const char* size = "1m") {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    const auto write = [](const char* file, const std::string& text) {
        std::ofstream(file) << text;
    };
    write("/proc/self/setgroups", "deny");
    write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("namecopy-test", where.c_str(), "tmpfs", 0,
                   (std::string("size=") + size).c_str()) == 0;
}

class FullDisk : public EachPublication {
protected:
    // The child's status; 77 when it cannot have its own tmpfs here.
    int CopyOntoAFullDisk(bool refusesToRemoveOpenFiles) {
        const std::vector<std::string> sources = {
            in.Write("a!xSmall_1.tif", SomeBytes(100000)),
            in.Write("b!xLarge_1.tif", SomeBytes(3 << 20)),
            in.Write("c!xAfter_1.tif", SomeBytes(1000)),
            in.Write("a!xSmall_1.tif.again", SomeBytes(2 << 20))};
        const std::string disk = out.MakeFolder("disk");
        const Publication publication = GetParam();

        return RunInChild([&] {
            if (!MountSmallTmpfs(disk)) return 77;
            if (refusesToRemoveOpenFiles && !testing_support::RefuseToRemoveOpenFiles()) return 78;
            // The last one is twice the disk, but its name is taken: that is the reason.
            const std::string expectedReasons[] = {"", "DiskFull", "", "TargetExists"};
            for (std::size_t i = 0; i < sources.size(); ++i) {
                SourceFile file(sources[i]);
                const std::string name = fs::path(sources[i]).filename().string();
                const std::string target = disk + "/" + name.substr(0, name.find(".again"));
                std::string reason;
                try {
                    file_layer::posix::CopyWithoutOverwrite(file, target, publication);
                } catch (const CopyRefused& refused) {
                    reason = refused.reason == CopyFailureReason::DiskFull && refused.code == ENOSPC
                                 ? "DiskFull"
                             : refused.reason == CopyFailureReason::TargetExists ? "TargetExists"
                                                                                 : "other";
                }
                CHILD_CHECK(reason == expectedReasons[i], 10 + static_cast<int>(i));
            }
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(disk))
                left.push_back(entry.path().filename().string());
            std::sort(left.begin(), left.end());
            CHILD_CHECK((left == std::vector<std::string>{"a!xSmall_1.tif", "c!xAfter_1.tif"}), 14);
            CHILD_CHECK(ReadFile(disk + "/a!xSmall_1.tif") == ReadFile(sources[0]), 15);
            return 0;
        });
    }
};

TEST_P(FullDisk, ACopyThatDoesNotFitLeavesNothingBehind) {
    const int status = CopyOntoAFullDisk(false);
    if (status == 77) GTEST_SKIP() << "no user and mount namespaces here";
    EXPECT_EQ(status, 0);
}

// ntfs-3g on a full disk refuses to remove a file that is still open.
TEST_P(FullDisk, NothingIsLeftWhereOpenFilesCannotBeRemoved) {
    if (!testing_support::kHaveSeccomp) GTEST_SKIP() << "built without libseccomp";
    const int status = CopyOntoAFullDisk(true);
    if (status == 77) GTEST_SKIP() << "no user and mount namespaces here";
    if (status == 78) GTEST_SKIP() << "seccomp user notifications are not allowed here";
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, FullDisk,
                         testing::Values(Publication::UnnamedTemporary,
                                         Publication::UnnamedTemporaryThroughProc,
                                         Publication::RenameNoReplace, Publication::LinkThenUnlink,
                                         Publication::ExclusiveCreate),
                         testing::PrintToStringParamName());

// A stop is heard between chunks: the copy under way is dropped whole, whichever way it
// was to be published; a file that has all its bytes is finished all the same.
TEST_P(EachPublication, AStopWithinTheCopyLeavesNothing) {
    const std::string content = SomeBytes(20 << 20);
    SourceFile large(in.Write("a!xLarge_1.tif", content));
    std::vector<std::uint64_t> copied;
    file_layer::CopyControl control;
    control.copied = [&](std::uint64_t bytes) { copied.push_back(bytes); };
    control.stopRequested = [] { return true; };

    try {
        file_layer::posix::CopyWithoutOverwrite(large, out / "Large.jpg", GetParam(), control);
        if (copied == std::vector<std::uint64_t>{content.size()})
            GTEST_SKIP() << "the filesystem cloned the file: nothing to interrupt";
        ADD_FAILURE() << "not stopped";
    } catch (const file_layer::CopyStopped&) {
    }
    EXPECT_EQ(copied.size(), 1u);
    EXPECT_TRUE(out.List().empty());

    SourceFile small(in.Write("b!xSmall_1.tif", SomeBytes(1 << 20)));
    file_layer::posix::CopyWithoutOverwrite(small, out / "Small.jpg", GetParam(), control);
    EXPECT_EQ(out.List(), std::vector<std::string>{"Small.jpg"});
}

TEST(PosixCodes, OpenAndCloseFailuresTakeTheBoxsCodes) {
    struct Case {
        int error;
        bool folderExists;
        int code;
        const char* message;
    };
    const Case table[] = {
        {ENOENT, true, 2, "File not found"},
        {ENOENT, false, 3, "Invalid filename"},
        {ENOTDIR, true, 3, "Invalid filename"},
        {ENAMETOOLONG, true, 3, "Invalid filename"},
        {EMFILE, true, 4, "Too many open files"},
        {ENFILE, true, 4, "Too many open files"},
        {EACCES, true, 5, "File access denied"},
        {EPERM, true, 5, "File access denied"},
        {EWOULDBLOCK, true, EWOULDBLOCK, "I/O error 11"},
        // An errno that equals one of the box's codes does not borrow its text.
        {EIO, true, 5, "I/O error 5"},
        {EINTR, true, 4, "I/O error 4"},
        {ESRCH, true, 3, "I/O error 3"},
    };
    for (const Case& c : table) {
        const EInOutError error = file_layer::posix::InOutErrorFor(c.error, c.folderExists);
        EXPECT_EQ(error.code(), c.code) << c.error;
        EXPECT_STREQ(error.what(), c.message) << c.error;
        EXPECT_EQ(error.systemCode(), c.error);
    }
}

TEST(PosixCodes, RefusedCopiesAreGivenTheirReason) {
    using R = CopyFailureReason;
    struct Case {
        int error;
        const char* name;  // the name being created or published, if any
        R reason;
    };
    const Case table[] = {
        {EEXIST, "", R::TargetExists},
        {ENOENT, "", R::FolderNotFound},
        {ENOENT, "Ab_K5_1.jpg", R::FolderNotFound},
        {ENOENT, "A:b_K5_1.jpg", R::NameNotAllowed},
        {ENOTDIR, "", R::FolderNotFound},
        {EACCES, "", R::AccessDenied},
        {EACCES, "A?b.jpg", R::AccessDenied},
        {EPERM, "", R::AccessDenied},
        {EPERM, "Ab.jpg", R::AccessDenied},
        {EPERM, "A?b.jpg", R::NameNotAllowed},
        {EROFS, "", R::AccessDenied},
        {ENOSPC, "", R::DiskFull},
        {EDQUOT, "", R::DiskFull},
        {EFBIG, "", R::FileTooLarge},
        {EINVAL, "", R::Other},
        {EINVAL, "Ab.jpg", R::NameNotAllowed},
        {EILSEQ, "", R::NameNotAllowed},
        {ENAMETOOLONG, "", R::NameTooLong},
        {EIO, "", R::ReadWriteError},
        {EMFILE, "", R::TooManyOpenFiles},
        {ENFILE, "", R::TooManyOpenFiles},
        {ENOTCONN, "", R::DiskDisconnected},
        {EXDEV, "", R::Other},
    };
    for (const Case& c : table)
        EXPECT_EQ(file_layer::posix::ReasonFor(c.error, c.name), c.reason)
            << c.error << " " << c.name;
}

// Copies made at once share the open files and the disk's room (and the user's quota on
// it): a copy refused for running out of one of them might have been made alone.
TEST(PosixCodes, OpenFilesDiskSpaceAndQuotaAreSharedByCopiesMadeAtOnce) {
    const std::pair<int, bool> table[] = {
        {EMFILE, true}, {ENFILE, true},  {ENOSPC, true}, {EDQUOT, true},  {EEXIST, false},
        {EFBIG, false}, {EACCES, false}, {EIO, false},   {ENOENT, false},
    };
    for (const auto& [code, shared] : table)
        EXPECT_EQ(file_layer::RanOutOfSharedResource({code, CopyFailureReason::Other}), shared)
            << code;
}

TEST(PosixNames, WhatSomeFilesystemsCannotStore) {
    const std::pair<std::string, bool> table[] = {
        {"Smith_K5_1.jpg", false},
        {"Привет_ПС_1.jpg", false},
        {"a b&c+d.jpg", false},
        {"\xF0\x9F\x98\x80.jpg", false},
        {"a:b", true},
        {"a?b", true},
        {"a*b", true},
        {"a\"b", true},
        {"a<b", true},
        {"a>b", true},
        {"a|b", true},
        {"a\\b", true},
        {"a\nb", true},
        {"a\x7F", true},
        {"a\xFF", true},
        {"\xC0\xAF", true},
        {"\xD0", true},
    };
    for (const auto& [name, refused] : table)
        EXPECT_EQ(file_layer::posix::NameSomeFilesystemsRefuse(name), refused) << name;
}

// A file-size limit (ulimit -f) makes a larger copy fail with EFBIG, and would end the
// program with SIGXFSZ if the signal were not ignored.
TEST_F(PosixFileLayer, AFileSizeLimitRefusesALargerCopyAndTheBatchGoesOn) {
    const std::vector<std::string> sources = {in.Write("a!xLarge_1.tif", SomeBytes(2 << 20)),
                                              in.Write("b!xSmall_1.tif", "small")};
    const int status = RunInChild([&] {
        const rlimit limit{1 << 20, 1 << 20};
        CHILD_CHECK(::setrlimit(RLIMIT_FSIZE, &limit) == 0, 10);
        BatchRecorder child;
        child.Run(sources, "K5", out.Text());
        CHILD_CHECK(child.failures.size() == 1, 11);
        CHILD_CHECK(child.failures[0].reason == CopyFailureReason::FileTooLarge, 12);
        CHILD_CHECK(child.failures[0].code == EFBIG, 13);
        return 0;
    });
    EXPECT_EQ(status, 0) << (status == 128 + SIGXFSZ ? "killed by SIGXFSZ" : "");
    EXPECT_EQ(out.List(), std::vector<std::string>{"Small_K5_1.jpg"});
}

// A large copy is made in pieces on several threads where cores are free for it and the
// filesystem lets them write at once (tmpfs through a shared mapping, ext4), and ends as
// a copy made one range after the other ends: the same bytes, time and refusals, the
// stop heard between chunks, never a signal. Each case runs on the build's disk and on
// a tmpfs of its own.
enum class LargeCopyOnto { TheBuildsDisk, Tmpfs };

void PrintTo(LargeCopyOnto where, std::ostream* out) {
    *out << (where == LargeCopyOnto::Tmpfs ? "Tmpfs" : "TheBuildsDisk");
}

class ALargeCopyInPieces : public PosixFileLayer,
                           public testing::WithParamInterface<LargeCopyOnto> {
protected:
    // Runs `body` in a child with the folder to copy into, a tmpfs of `size` for Tmpfs.
    // The child's status; 77 when it cannot have its own tmpfs here.
    int InChild(const char* size, const std::function<int(const std::string& folder)>& body) {
        const std::string disk = out.MakeFolder("disk");
        return RunInChild([&] {
            if (GetParam() == LargeCopyOnto::Tmpfs && !MountSmallTmpfs(disk, size)) return 77;
            return body(disk);
        });
    }

    // Copies the source to Large.jpg in `folder` as a copy made alone, with four cores
    // free for its pieces: what refused it, none when it was made.
    std::optional<CopyRefused> CopyAlone(const std::string& folder, file_layer::CopyControl control,
                                         file_layer::TargetFolders& folders) {
        control.coresFree = 4;
        SourceFile file(source);
        try {
            file_layer::CopyWithoutOverwrite(file, folder + "/Large.jpg", folders, control);
            return std::nullopt;
        } catch (const CopyRefused& refused) {
            return refused;
        }
    }

    // A source of more than five chunks that ends within a page: its bytes are told at
    // least every two chunks.
    const std::string content = SomeBytes((41 << 20) + 12345, 7);
    const std::string source = in.Write("a!xLarge_1.tif", content);
};

TEST_P(ALargeCopyInPieces, HasEveryByteAndTheTimeAndTellsRisingBytes) {
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1000);
    fs::last_write_time(source, past);
    const int status = InChild("64m", [&](const std::string& folder) {
        const bool inPieces = CopiesInPiecesInto(folder);
        // With cores free for it the copy takes more threads; a copy among others
        // made at once (one core free) keeps to its own.
        for (const std::size_t coresFree : {std::size_t{4}, std::size_t{1}}) {
            const std::string copy = folder + "/Large" + std::to_string(coresFree) + ".jpg";
            const std::size_t threadsBefore = ThreadsOfThisProcess();
            std::size_t threadsSeen = 0;
            std::vector<std::uint64_t> copied;
            file_layer::CopyControl control;
            control.coresFree = coresFree;
            control.copied = [&](std::uint64_t bytes) {
                copied.push_back(bytes);
                threadsSeen = std::max(threadsSeen, ThreadsOfThisProcess());
            };
            SourceFile file(source);
            file_layer::TargetFolders folders;
            file_layer::CopyWithoutOverwrite(file, copy, folders, control);
            file.Close();
            CHILD_CHECK(ReadFile(copy) == content, 10);
            CHILD_CHECK(fs::last_write_time(copy) == past, 11);
            CHILD_CHECK(copied.size() >= 3 && copied.back() == content.size(), 12);
            CHILD_CHECK(std::is_sorted(copied.begin(), copied.end()) &&
                            std::adjacent_find(copied.begin(), copied.end()) == copied.end(),
                        13);
            const bool severalThreads = threadsSeen > threadsBefore;
            CHILD_CHECK(severalThreads == (inPieces && coresFree > 1), 14);
            fs::remove(copy);
        }
        if (!inPieces) std::printf("not tmpfs or ext4, or one core: one range after the other\n");
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "no user and mount namespaces here for a tmpfs";
    EXPECT_EQ(status, 0);
}

// What does not fit is refused for what the disk says, as one range after the other
// would be: a page of the mapping that a full tmpfs cannot give fails the read into it,
// never raising a signal; a file-size limit refuses the copy at its size, set first.
TEST_P(ALargeCopyInPieces, ThatDoesNotFitIsRefusedForWhyAndLeavesNothing) {
    // The source's pages but its last, half of them, and a few.
    const std::size_t pages = (content.size() + 4095) / 4096;
    const std::string allButTheLast = std::to_string((pages - 1) * 4096);
    const std::string half = std::to_string(pages / 2 * 4096);
    const struct {
        const char* what;
        std::string size;  // of the tmpfs
        bool fullDisk;     // else a file-size limit
        CopyFailureReason reason;
        int code;
    } table[] = {
        {"a disk full at the first pieces", "8m", true, CopyFailureReason::DiskFull, ENOSPC},
        {"a disk full midway", half, true, CopyFailureReason::DiskFull, ENOSPC},
        {"a disk full at the last page", allButTheLast, true, CopyFailureReason::DiskFull, ENOSPC},
        {"a file-size limit", "8m", false, CopyFailureReason::FileTooLarge, EFBIG},
    };
    const std::string small = in.Write("b!xSmall_1.tif", "small");
    for (const auto& c : table) {
        if (c.fullDisk && GetParam() != LargeCopyOnto::Tmpfs) continue;
        const int status = InChild(c.size.c_str(), [&](const std::string& folder) {
            if (!c.fullDisk) {
                const rlimit limit{20 << 20, 20 << 20};
                CHILD_CHECK(::setrlimit(RLIMIT_FSIZE, &limit) == 0, 9);
            }
            file_layer::TargetFolders folders;
            const std::optional<CopyRefused> refused = CopyAlone(folder, {}, folders);
            if (!refused) {
                std::fprintf(stderr, "the copy was made\n");
                return 10;
            }
            std::fprintf(stderr, "refused: reason %d, code %d\n", static_cast<int>(refused->reason),
                         refused->code);
            CHILD_CHECK(refused->reason == c.reason && refused->code == c.code, 11);
            CHILD_CHECK(fs::is_empty(folder), 12);
            SourceFile next(small);
            file_layer::CopyWithoutOverwrite(next, folder + "/Small.jpg", folders, {});
            CHILD_CHECK(ReadFile(folder + "/Small.jpg") == "small", 13);
            return 0;
        });
        if (status == 77) GTEST_SKIP() << "no user and mount namespaces here for a tmpfs";
        EXPECT_EQ(status, 0) << c.what
                             << (status == 128 + SIGBUS    ? ": killed by SIGBUS"
                                 : status == 128 + SIGXFSZ ? ": killed by SIGXFSZ"
                                                           : "");
    }
}

// A copy onto a tmpfs with room for its pages and no more is made whole: the pieces take
// no room beyond the copy's own.
TEST_P(ALargeCopyInPieces, ThatJustFitsIsMadeWhole) {
    if (GetParam() != LargeCopyOnto::Tmpfs) GTEST_SKIP() << "a disk of a known room: tmpfs";
    const std::string room = std::to_string((content.size() + 4095) / 4096 * 4096);
    const int status = InChild(room.c_str(), [&](const std::string& folder) {
        file_layer::TargetFolders folders;
        CHILD_CHECK(!CopyAlone(folder, {}, folders), 10);
        CHILD_CHECK(ReadFile(folder + "/Large.jpg") == content, 10);
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "no user and mount namespaces here for a tmpfs";
    EXPECT_EQ(status, 0) << (status == 128 + SIGBUS ? "killed by SIGBUS" : "");
}

// A stop is heard between the chunks, as one range after the other hears it: the copy
// is dropped whole, and the next one is made.
TEST_P(ALargeCopyInPieces, AStopWithinItDropsItWhole) {
    const int status = InChild("64m", [&](const std::string& folder) {
        std::vector<std::uint64_t> copied;
        file_layer::CopyControl control;
        control.coresFree = 4;
        control.copied = [&](std::uint64_t bytes) { copied.push_back(bytes); };
        control.stopRequested = [] { return true; };
        file_layer::TargetFolders folders;
        SourceFile file(source);
        try {
            file_layer::CopyWithoutOverwrite(file, folder + "/Large.jpg", folders, control);
            std::fprintf(stderr, "the copy was not stopped\n");
            return 10;
        } catch (const file_layer::CopyStopped&) {
        }
        CHILD_CHECK(copied.size() == 1 && copied[0] < content.size(), 11);
        CHILD_CHECK(fs::is_empty(folder), 12);
        control.stopRequested = {};
        file_layer::CopyWithoutOverwrite(file, folder + "/Again.jpg", folders, control);
        CHILD_CHECK(ReadFile(folder + "/Again.jpg") == content, 13);
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "no user and mount namespaces here for a tmpfs";
    EXPECT_EQ(status, 0);
}

// A source truncated, written or grown while its pieces are copied is refused, as one
// copied one range after the other is.
TEST_P(ALargeCopyInPieces, OfASourceChangedMeanwhileIsRefused) {
    const struct {
        const char* what;
        std::function<void()> change;
    } table[] = {
        {"truncated", [&] { fs::resize_file(source, 1 << 20); }},
        {"written in place",
         [&] {
             const int fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
             if (::pwrite(fd, "x", 1, 30 << 20) != 1) std::fprintf(stderr, "no write\n");
             ::close(fd);
         }},
        {"grown", [&] { std::ofstream(source, std::ios::app) << "more"; }},
    };
    for (const auto& c : table) {
        const int status = InChild("64m", [&](const std::string& folder) {
            bool changed = false;
            file_layer::CopyControl control;
            control.copied = [&](std::uint64_t) {
                if (!std::exchange(changed, true)) c.change();
            };
            file_layer::TargetFolders folders;
            const std::optional<CopyRefused> refused = CopyAlone(folder, control, folders);
            if (!refused) {
                std::fprintf(stderr, "the copy was made\n");
                return 10;
            }
            CHILD_CHECK(refused->reason == CopyFailureReason::SourceChanged, 11);
            CHILD_CHECK(fs::is_empty(folder), 12);
            return 0;
        });
        in.Write("a!xLarge_1.tif", content);
        if (status == 77) GTEST_SKIP() << "no user and mount namespaces here for a tmpfs";
        EXPECT_EQ(status, 0) << c.what;
    }
}

// A source on a disk that seeks is copied one range after the other: pieces read at
// once would send the disk's arm to and fro.
TEST_P(ALargeCopyInPieces, OfASourceOnADiskThatSeeksTakesOneThread) {
    struct stat status {};
    ASSERT_EQ(::stat(source.c_str(), &status), 0);
    if (major(status.st_dev) == 0) GTEST_SKIP() << "the sources' filesystem has no disk";
    const int result = InChild("64m", [&](const std::string& folder) {
        if (!CopiesInPiecesInto(folder)) return 78;
        // The source's disk says it rotates, in a /sys/dev/block of the child's own.
        if (!MountSmallTmpfs("/sys/dev/block")) return 77;
        const std::string device = "/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                                   std::to_string(minor(status.st_dev));
        CHILD_CHECK(fs::create_directories(device + "/queue"), 9);
        CHILD_CHECK(static_cast<bool>(std::ofstream(device + "/queue/rotational") << "1\n"), 9);
        CHILD_CHECK(file_layer::SeeksAreSlow(source), 9);
        const std::size_t threadsBefore = ThreadsOfThisProcess();
        std::size_t threadsSeen = 0;
        file_layer::CopyControl control;
        control.copied = [&](std::uint64_t) {
            threadsSeen = std::max(threadsSeen, ThreadsOfThisProcess());
        };
        file_layer::TargetFolders folders;
        CHILD_CHECK(!CopyAlone(folder, control, folders), 10);
        CHILD_CHECK(ReadFile(folder + "/Large.jpg") == content, 10);
        CHILD_CHECK(threadsSeen == threadsBefore, 11);
        return 0;
    });
    if (result == 77) GTEST_SKIP() << "no user and mount namespaces here";
    if (result == 78) GTEST_SKIP() << "copies here are made one range after the other";
    EXPECT_EQ(result, 0);
}

INSTANTIATE_TEST_SUITE_P(Onto, ALargeCopyInPieces,
                         testing::Values(LargeCopyOnto::TheBuildsDisk, LargeCopyOnto::Tmpfs),
                         testing::PrintToStringParamName());

// Hidden temporaries that no copy holds are what copies ended midway left: the next
// batch removes them, and leaves those of copies under way and every other name,
// however like ours.
TEST_F(PosixFileLayer, StaleTemporariesAreRemovedAndEveryOtherFileKept) {
    out.Write(".namecopy-0123456789abcdef.tmp", "left by a killed copy");
    const std::string held = out.Write(".namecopy-fedcba9876543210.tmp", "a copy under way");
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);  // as a copy under way holds it
    const std::vector<std::string> others = {
        ".namecopy-0123456789ABCDEF.tmp", ".namecopy-0123456789abcdef-notes.txt",
        ".namecopy-ghijklmnopqrstuv.tmp", ".namecopy-notours.tmp",
        "x.namecopy-0123456789abcdef.tmp"};
    for (const std::string& name : others) out.Write(name, "somebody's");

    batch.Run({in.Write("a!xSmith_1.tif", "photo")}, "K5", out.Text());
    ::close(holder);

    std::vector<std::string> left = others;
    left.push_back(".namecopy-fedcba9876543210.tmp");
    left.push_back("Smith_K5_1.jpg");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(out.List(), left);
}

// A larger copy looks at its name before it is made, to spare the work; what it sees
// then decides nothing. A name taken at that look but free at the copy's turn (an
// earlier copy of the batch, written under its name, that failed and went) is the copy's.
TEST_F(PosixFileLayer, ANameTakenAtTheEarlyLookButFreeAtTheTurnIsCopied) {
    const std::string content = SomeBytes(1 << 20);
    SourceFile file(in.Write("a!xTurn_1.tif", content));
    const std::string earlier = out.Write("Turn_K5_1.jpg", "an earlier copy, under way");
    file_layer::TargetFolders folders;
    file_layer::CopyControl control;
    control.publishing = [&] { ::unlink(earlier.c_str()); };
    file_layer::CopyWithoutOverwrite(file, earlier, folders, control);
    file.Close();
    EXPECT_EQ(ReadFile(earlier), content);
}

// A larger copy that fails before its turn is "exists" when its name is taken at its
// turn, as the one-by-one batch, which looks at the name first, reports it. Here the
// source is written while it is copied, and the name is taken by its turn.
TEST_F(PosixFileLayer, ACopyThatFailsBeforeATurnThatFindsItsNameTakenIsExists) {
    const std::string source = in.Write("a!xLate_1.tif", SomeBytes(1 << 20));
    SourceFile file(source);
    file_layer::TargetFolders folders;
    file_layer::CopyControl control;
    bool written = false;
    control.copied = [&](std::uint64_t) {
        if (!std::exchange(written, true)) std::ofstream(source, std::ios::app) << "more";
    };
    control.publishing = [&] { out.Write("Late_K5_1.jpg", "an earlier copy"); };
    try {
        file_layer::CopyWithoutOverwrite(file, out / "Late_K5_1.jpg", folders, control);
        ADD_FAILURE() << "the copy was made";
    } catch (const CopyRefused& refused) {
        EXPECT_EQ(refused.reason, CopyFailureReason::TargetExists) << "code " << refused.code;
    }
    file.Close();
    EXPECT_EQ(ReadFile(out / "Late_K5_1.jpg"), "an earlier copy");
}

// A source truncated or written while it is copied (no lock keeps out writers that take
// none) would give a copy that is neither its old nor its new content.
struct ChangeCase {
    const char* what;
    void (*change)(const std::string& source);
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.what; }

class ASourceChangedDuringItsCopy : public PosixFileLayer,
                                    public testing::WithParamInterface<ChangeCase> {};

TEST_P(ASourceChangedDuringItsCopy, IsRefusedAndLeavesNothing) {
    const std::vector<std::string> sources = {in.Write("a!xChanging_1.tif", SomeBytes(32 << 20)),
                                              in.Write("b!xNext_1.tif", "next")};
    bool changed = false;
    batch.events.progress = [&](const BatchProgress& progress) {
        if (progress.bytesDone > 0 && progress.source == sources[0] &&
            !std::exchange(changed, true))
            GetParam().change(sources[0]);
    };
    // One copy at a time, so that the change is made while the copy waits for its
    // progress to be told: with copies at once the copy goes on meanwhile.
    CopyBatch(sources, "K5", out.Text(), batch.events, 1);

    ASSERT_EQ(batch.failures.size(), 1u);
    EXPECT_EQ(batch.failures[0].reason, CopyFailureReason::SourceChanged);
    EXPECT_EQ(out.List(), std::vector<std::string>{"Next_K5_1.jpg"});
}

INSTANTIATE_TEST_SUITE_P(Changes, ASourceChangedDuringItsCopy,
                         testing::Values(ChangeCase{"Truncated",
                                                    [](const std::string& source) {
                                                        ::truncate(source.c_str(), 1 << 20);
                                                    }},
                                         ChangeCase{"WrittenInPlace",
                                                    [](const std::string& source) {
                                                        const int fd =
                                                            ::open(source.c_str(), O_WRONLY);
                                                        if (::pwrite(fd, "x", 1, 0) != 1)
                                                            ADD_FAILURE() << "no write";
                                                        ::close(fd);
                                                    }},
                                         ChangeCase{"Grown",
                                                    [](const std::string& source) {
                                                        std::ofstream(source, std::ios::app)
                                                            << SomeBytes(1 << 20);
                                                    }}),
                         testing::PrintToStringParamName());

// A sparse source: only its data is copied, its holes stay holes, and only what it
// holds must fit.
TEST_F(PosixFileLayer, ASparseSourceKeepsItsHoles) {
    const std::string source = in / "a!xSparse_1.tif";
    const std::string start = SomeBytes(64 << 10, 1), middle = SomeBytes(64 << 10, 2);
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(::pwrite(fd, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
        ASSERT_EQ(::pwrite(fd, middle.data(), middle.size(), off_t{512} << 20),
                  static_cast<ssize_t>(middle.size()));
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
    }
    struct stat status {};
    ASSERT_EQ(::stat(source.c_str(), &status), 0);
    if (status.st_blocks * 512 > (4 << 20)) GTEST_SKIP() << "this filesystem keeps no holes";

    const auto checkCopy = [&](const std::string& copy) {
        struct stat copied {};
        if (::stat(copy.c_str(), &copied) != 0) return false;
        std::string at0(start.size(), '\0'), at512(middle.size(), '\0'), inHole(4096, 'x');
        const int fd = ::open(copy.c_str(), O_RDONLY);
        const bool same =
            ::pread(fd, at0.data(), at0.size(), 0) == static_cast<ssize_t>(at0.size()) &&
            ::pread(fd, at512.data(), at512.size(), off_t{512} << 20) ==
                static_cast<ssize_t>(at512.size()) &&
            ::pread(fd, inHole.data(), inHole.size(), off_t{256} << 20) == 4096;
        ::close(fd);
        return same && copied.st_size == status.st_size && at0 == start && at512 == middle &&
               inHole == std::string(4096, '\0') && copied.st_blocks * 512 <= (4 << 20);
    };
    // A small one, with a hole at its end, keeps its size too.
    const std::string small = in.Write("b!xSmallSparse_1.tif", "data");
    fs::resize_file(small, 60000);
    batch.Run({source, small}, "K5", out.Text());
    EXPECT_TRUE(batch.failures.empty());
    EXPECT_TRUE(checkCopy(out / "Sparse_K5_1.jpg"));
    EXPECT_TRUE(ReadFile(out / "SmallSparse_K5_1.jpg") == ReadFile(small));

    // A disk much smaller than the source's size takes it.
    const std::string disk = out.MakeFolder("disk");
    const int status16 = RunInChild([&] {
        if (!MountSmallTmpfs(disk, "16m")) return 77;
        BatchRecorder child;
        child.Run({source}, "K5", disk + "/");
        CHILD_CHECK(child.failures.empty(), 10);
        CHILD_CHECK(checkCopy(disk + "/Sparse_K5_1.jpg"), 11);
        return 0;
    });
    if (status16 == 77) GTEST_SKIP() << "no user and mount namespaces here";
    EXPECT_EQ(status16, 0);
}

// The room a batch takes is every source's, however many there are (many are looked at
// by several threads): on a disk of its own, whose room nothing else changes, a batch is
// short of room by the last unit it would take, and not a unit before. The largest file
// comes last, where a source left out would count most.
TEST_F(PosixFileLayer, ManySourcesAreShortOfRoomByTheirLastUnit) {
    std::vector<std::string> sources;
    for (int i = 0; i < 9000; ++i) sources.push_back(in.Write(std::to_string(i) + ".tif", "x"));
    sources.push_back(in.Write("last", std::string(100000, 'y')));
    const std::string disk = out.MakeFolder("disk");
    const int status = RunInChild([&] {
        if (!MountSmallTmpfs(disk, "128m")) return 77;
        struct statvfs room {};
        CHILD_CHECK(::statvfs(disk.c_str(), &room) == 0, 10);
        const std::uint64_t unit = room.f_frsize, left = std::uint64_t{room.f_bavail} * unit;
        // Each source takes its size in whole units, and one unit more.
        const std::uint64_t taken = 9000 * 2 * unit + ((100000 + unit - 1) / unit + 1) * unit;
        CHILD_CHECK(taken < left, 11);
        const std::string inTheFolder = disk + "/x";
        CHILD_CHECK(!file_layer::RoomIsShortFor(sources, inTheFolder, left - taken), 12);
        CHILD_CHECK(file_layer::RoomIsShortFor(sources, inTheFolder, left - taken + 1), 13);
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "no user and mount namespaces here";
    EXPECT_EQ(status, 0);
}

// Container and desktop sandboxes may refuse copy_file_range and clones, kernels may
// lack the call and filesystems the copy (or across two of them); the copy is then made
// by reads and writes.
TEST_F(PosixFileLayer, ASandboxThatRefusesInKernelCopiesGetsReadsAndWrites) {
    if (!testing_support::kHaveSeccomp) GTEST_SKIP() << "built without libseccomp";
    const std::string large = SomeBytes(3 << 20);
    const std::vector<std::string> sources = {in.Write("a!xOne_1.tif", "1"),
                                              in.Write("b!xTwo_1.tif", SomeBytes(200000)),
                                              in.Write("c!xThree_1.tif", large)};
    for (const int error : {EPERM, EACCES, ETXTBSY, ENOSYS, EOPNOTSUPP, EXDEV}) {
        const std::string folder = out.MakeFolder(std::to_string(error)) + "/";
        const int status = RunInChild([&] {
            CHILD_CHECK(testing_support::RefuseInKernelCopies(error), 10);
            BatchRecorder child;
            child.Run(sources, "K5", folder);
            CHILD_CHECK(child.failures.empty(), 11);
            CHILD_CHECK(ReadFile(folder + "Three_K5_1.jpg") == large, 12);
            return 0;
        });
        EXPECT_EQ(status, 0) << "errno " << error;
        EXPECT_EQ(out.List(std::to_string(error)),
                  (std::vector<std::string>{"One_K5_1.jpg", "Three_K5_1.jpg", "Two_K5_1.jpg"}));
    }
}

TEST_F(PosixFileLayer, TooManyOpenFilesAtTheTargetIsReportedAsSuch) {
    const std::string source = in.Write("a!xMany_1.tif", "1");
    const int status = RunInChild([&] {
        SourceFile file(source);
        const rlimit few{32, 32};
        CHILD_CHECK(::setrlimit(RLIMIT_NOFILE, &few) == 0, 10);
        int last = -1;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) last = fd;
        try {
            file_layer::TargetFolders folders;
            file_layer::CopyWithoutOverwrite(file, out / "Many.jpg", folders);
            return 11;
        } catch (const CopyRefused& refused) {
            for (int fd = last; fd > last - 8; --fd) ::close(fd);
            CHILD_CHECK(refused.code == EMFILE, 12);
            CHILD_CHECK(refused.reason == CopyFailureReason::TooManyOpenFiles, 13);
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(out.List().empty());
}

// The way of publishing that worked in a folder is kept for the batch's later copies;
// when it stops working there (a sandbox that tightens), it is found out and the copy
// made another way, not refused for its name.
TEST_F(PosixFileLayer, AWayThatStopsWorkingIsFoundOutAndReplaced) {
    if (!testing_support::kHaveSeccomp) GTEST_SKIP() << "built without libseccomp";
    const std::vector<std::string> sources = {in.Write("a!xBefore_1.tif", "1"),
                                              in.Write("b!xAfter_1.tif", SomeBytes(200000)),
                                              in.Write("c!xLater_1.tif", "3")};
    const int status = RunInChild([&] {
        CHILD_CHECK(testing_support::LoseUnnamedTemporaries(), 10);
        BatchRecorder child;
        bool lost = false, tightened = false;
        // The first copy is made with the no-replace rename; then renames lose their
        // flags and links are refused, on this thread, which makes every copy.
        child.events.appendLine = [&](const std::string& line) {
            if (line.find("After") != std::string::npos && !std::exchange(tightened, true))
                lost = testing_support::LoseRenameFlagsAndLinks();
        };
        CopyBatch(sources, "K5", out.Text(), child.events, 1);
        CHILD_CHECK(lost, 11);
        CHILD_CHECK(child.failures.empty(), 12);
        CHILD_CHECK(ReadFile(out / "After_K5_1.jpg") == ReadFile(sources[1]), 13);
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.List(),
              (std::vector<std::string>{"After_K5_1.jpg", "Before_K5_1.jpg", "Later_K5_1.jpg"}));
}

// A file of /proc says its size is 0 and holds more, as do files on some FUSE mounts
// (phones, cameras): what reads is copied to its end.
TEST_F(PosixFileLayer, ASourceThatSaysItsSizeIsZeroIsCopiedToItsEnd) {
    for (const char* source : {"/proc/version", "/proc/cpuinfo"}) {
        struct stat status {};
        ASSERT_EQ(::stat(source, &status), 0);
        ASSERT_EQ(status.st_size, 0) << source;
        const std::string copy = out / "copy";
        SourceFile file(source);
        file_layer::TargetFolders folders;
        file_layer::CopyWithoutOverwrite(file, copy, folders);
        file.Close();
        const std::string expected = ReadFile(source), copied = ReadFile(copy);
        fs::remove(copy);
        ASSERT_GT(copied.size(), 0u) << source;
        // The processors' clock rates may change from one read to the next.
        const auto processors = [](const std::string& text) {
            std::size_t count = 0;
            for (std::size_t at = 0; (at = text.find("processor\t", at)) != std::string::npos; ++at)
                ++count;
            return count;
        };
        if (processors(expected) > 0)
            EXPECT_EQ(processors(copied), processors(expected)) << source;
        else
            EXPECT_EQ(copied, expected) << source;
    }
}

// The copy has its source's modification time, to the nanosecond on the build's disk
// and on tmpfs.
TEST_F(PosixFileLayer, ACopyKeepsItsSourcesModificationTime) {
    const std::string source = in.Write("a!xTime_1.tif", "time");
    const timespec past[2] = {{1000000001, 123456789}, {981173107, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), past, 0), 0);
    const auto sameTime = [&](const std::string& copy) {
        struct stat status {};
        return ::stat(copy.c_str(), &status) == 0 && status.st_mtim.tv_sec == past[1].tv_sec &&
               status.st_mtim.tv_nsec == past[1].tv_nsec;
    };
    batch.Run({source}, "K5", out.Text());
    EXPECT_TRUE(sameTime(out / "Time_K5_1.jpg"));

    const std::string disk = out.MakeFolder("tmpfs");
    const int status = RunInChild([&] {
        if (!MountSmallTmpfs(disk)) return 77;
        BatchRecorder child;
        child.Run({source}, "K5", disk + "/");
        CHILD_CHECK(sameTime(disk + "/Time_K5_1.jpg"), 10);
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "no user and mount namespaces here for a tmpfs";
    EXPECT_EQ(status, 0);
}

// Where every copy takes its name whole (the build's disk, tmpfs), no copy of ours is ever
// written under its name: whatever stands there is somebody's file, even one that begins
// as the source does, one by one and at once.
TEST_F(PosixFileLayer, AFileThatBeginsAsTheSourceIsSomebodysFileWhereCopiesTakeTheirNamesWhole) {
    for (const std::size_t copiesAtOnce : {1u, 4u}) {
        TempFolder target;
        EXPECT_EQ(testing_support::EachSomebodysFileExists(in, target.Text(), copiesAtOnce), "")
            << "on the build's disk, " << copiesAtOnce << " at once";
    }
    const std::string disk = out.MakeFolder("tmpfs");
    const int status = RunInChild([&] {
        if (!MountSmallTmpfs(disk, "16m")) return 77;
        for (const std::size_t copiesAtOnce : {1u, 4u}) {
            const std::string target = disk + "/" + std::to_string(copiesAtOnce) + "/";
            fs::create_directory(target);
            const std::string wrong =
                testing_support::EachSomebodysFileExists(in, target, copiesAtOnce);
            if (!wrong.empty()) std::fprintf(stderr, "on tmpfs:\n%s", wrong.c_str());
            CHILD_CHECK(wrong.empty(), 10 + static_cast<int>(copiesAtOnce));
        }
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "no user and mount namespaces here for a tmpfs";
    EXPECT_EQ(status, 0);
}

// Copies go into the folder the batch opened, even when that folder is renamed midway:
// with nothing put in its place, or a symlink to another folder.
TEST_F(PosixFileLayer, AFolderRenamedMidwayGetsTheRestOfTheBatch) {
    std::vector<std::string> sources;
    for (const char* stem : {"a!xFirst_1.tif", "b!xSecond_1.tif", "c!xThird_1.tif"})
        sources.push_back(in.Write(stem, SomeBytes(100000)));
    for (const bool symlinkPut : {false, true}) {
        for (const std::size_t copiesAtOnce : {1u, 4u}) {
            const std::string target = out.MakeFolder("target");
            const std::string elsewhere = out.MakeFolder("elsewhere");
            const std::string what = std::string(symlinkPut ? "a symlink" : "nothing") +
                                     " in its place, " + std::to_string(copiesAtOnce) + " at once";
            BatchRecorder recorder;
            bool renamed = false;
            recorder.events.progress = [&](const BatchProgress& progress) {
                if (progress.source != sources[2] || std::exchange(renamed, true)) return;
                // Once the first copy stands in it, the folder has been opened.
                for (int wait = 0; wait < 1000 && !fs::exists(target + "/First_K5_1.jpg"); ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                fs::rename(target, out / "moved");
                if (symlinkPut) fs::create_directory_symlink(elsewhere, target);
            };
            CopyBatch(sources, "K5", target + "/", recorder.events, copiesAtOnce);
            EXPECT_TRUE(renamed) << what;
            EXPECT_TRUE(recorder.failures.empty()) << what;
            EXPECT_EQ(
                out.List("moved"),
                (std::vector<std::string>{"First_K5_1.jpg", "Second_K5_1.jpg", "Third_K5_1.jpg"}))
                << what;
            EXPECT_TRUE(out.List("elsewhere").empty()) << what;
            EXPECT_EQ(fs::exists(fs::symlink_status(target)), symlinkPut) << what;
            for (const char* name : {"moved", "elsewhere", "target"}) fs::remove_all(out / name);
        }
    }
}

// A folder renamed as the second file is shown: the one-by-one batch has made the first
// copy, and holds the folder, by then; copies made at once go there too, also when the
// first copier had not come to the folder yet. Many runs, as that is a race.
TEST_F(PosixFileLayer, AFolderRenamedAsTheSecondFileIsShownGetsEveryCopyAtAnyCopierCount) {
    std::vector<std::string> sources;
    for (int i = 0; i < 6; ++i)
        sources.push_back(in.Write(
            std::to_string(i) + "!xEarly_" + std::to_string(i) + ".tif",
            SomeBytes(static_cast<std::size_t>(1000 + 30000 * i), static_cast<unsigned>(i))));
    const auto run = [&](std::size_t copiesAtOnce) {
        const std::string target = out.MakeFolder("target");
        BatchRecorder recorder;
        recorder.events.progress = [&](const BatchProgress& progress) {
            if (progress.source == sources[1] && progress.bytesTotal == 0 && fs::exists(target))
                fs::rename(target, out / "moved");
        };
        CopyBatch(sources, "K5", target + "/", recorder.events, copiesAtOnce);
        std::string outcome = std::to_string(recorder.failures.size()) + " failed:";
        for (const std::string& name : out.List("moved")) outcome += " " + name;
        fs::remove_all(out / "moved");
        fs::remove_all(target);
        return outcome;
    };
    const std::string oneByOne = run(1);
    EXPECT_EQ(oneByOne.substr(0, 9), "0 failed:");
    for (const std::size_t copiesAtOnce : {2u, 3u, 4u, 8u, 16u, 0u})
        for (int round = 0; round < 30; ++round)
            ASSERT_EQ(run(copiesAtOnce), oneByOne) << copiesAtOnce << " at once, round " << round;
}

// A name may hold a separator of its own: each folder its names reach is held apart.
TEST_F(PosixFileLayer, EachFolderANameReachesIsHeldApart) {
    out.MakeFolder("a");
    out.MakeFolder("b");
    file_layer::TargetFolders folders;
    for (const char* name : {"x.jpg", "a/x.jpg", "b/x.jpg", "a/y.jpg"}) {
        SourceFile file(
            in.Write(std::string("src-") + std::to_string(std::hash<std::string>{}(name)), name));
        file_layer::CopyWithoutOverwrite(file, out / name, folders);
        file.Close();
    }
    for (const char* name : {"x.jpg", "a/x.jpg", "b/x.jpg", "a/y.jpg"})
        EXPECT_EQ(ReadFile(out / name), name);
    EXPECT_EQ(out.List("a"), (std::vector<std::string>{"x.jpg", "y.jpg"}));
}

// Reserving a copy's blocks up front is for filesystems with extents; tmpfs would clear
// every page first. A reservation that always fails shows where one is asked for.
TEST_F(PosixFileLayer, BlocksAreReservedWhereThatIsCheapAndNotOnTmpfs) {
    if (!testing_support::kHaveSeccomp) GTEST_SKIP() << "built without libseccomp";
    const std::string source = in.Write("a!xReserved_1.tif", SomeBytes(200000));
    struct statfs build {};
    ASSERT_EQ(::statfs(out.Text().c_str(), &build), 0);
    const bool cheapHere = build.f_type == EXT4_SUPER_MAGIC || build.f_type == XFS_SUPER_MAGIC ||
                           build.f_type == BTRFS_SUPER_MAGIC;
    const std::string disk = out.MakeFolder("tmpfs");
    const int status = RunInChild([&] {
        if (!MountSmallTmpfs(disk, "16m")) return 77;
        CHILD_CHECK(testing_support::RefuseReservations(ENOSPC), 10);
        BatchRecorder child;
        child.Run({source}, "K5", disk + "/");
        CHILD_CHECK(child.failures.empty(), 11);
        CHILD_CHECK(ReadFile(disk + "/Reserved_K5_1.jpg") == ReadFile(source), 12);
        if (cheapHere) {  // and the filter does refuse a reservation where one is made
            child.Run({source}, "K5", out.Text());
            CHILD_CHECK(child.failures.size() == 1, 13);
            CHILD_CHECK(child.failures[0].reason == CopyFailureReason::DiskFull, 14);
        }
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "no user and mount namespaces here for a tmpfs";
    EXPECT_EQ(status, 0);
    if (!cheapHere) std::printf("the build's disk is not ext4, xfs or btrfs: only tmpfs checked\n");
}

// A disk that may be pulled out says so in /sys, on the disk itself when the device
// is a partition, or hangs off USB while it calls itself fixed.
TEST(PosixDisks, RemovableIsWhatTheDeviceSaysOrItsUsb) {
    TempFolder sys;
    const auto disk = [&](const std::string& path, const char* removable) {
        const std::string folder = sys.MakeFolder(path);
        if (removable) sys.Write(path + "/removable", removable);
        return folder;
    };
    disk("pci/block/vda", "0\n");
    disk("pci/block/vda/vda1", nullptr);
    disk("pci/block/sdb", "1\n");
    disk("pci/block/sdb/sdb1", nullptr);
    disk("pci/usb1/1-1/block/sdc", "0\n");
    fs::create_directory_symlink(sys.path() / "pci/usb1/1-1/block/sdc", sys.path() / "8:32");
    disk("pci/block/nvme0n1", nullptr);
    const struct {
        std::string device;
        bool removable;
    } table[] = {
        {"pci/block/vda", false},
        {"pci/block/vda/vda1", false},
        {"pci/block/sdb", true},
        {"pci/block/sdb/sdb1", true},
        {"8:32", true},
        {"pci/block/nvme0n1", false},
        {"pci/block/missing", false},
    };
    for (const auto& [device, removable] : table)
        EXPECT_EQ(file_layer::posix::BlockDeviceIsRemovable(sys / device), removable) << device;
}

// A batch onto a fixed disk ends when its copies are made, without waiting for them to
// be written out.
TEST_F(PosixFileLayer, OntoAFixedDiskTheBatchDoesNotWaitForTheDisk) {
    EXPECT_FALSE(file_layer::OnRemovableDisk(out / "x"));
    bool syncing = false;
    batch.events.progress = [&](const BatchProgress& progress) { syncing |= progress.syncing; };
    batch.Run({in.Write("a!xOne_1.tif", "1")}, "K5", out.Text());
    EXPECT_FALSE(syncing);
}

// Makes the disk of `folder` say, in a /sys/dev/block of this process's own (a tmpfs
// in user and mount namespaces of its own), that it may be pulled out. False where
// there are no such namespaces here.
bool SayTheDiskIsRemovable(const std::string& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !MountSmallTmpfs("/sys/dev/block")) return false;
    const std::string device = "/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                               std::to_string(minor(status.st_dev));
    return fs::create_directory(device) && (std::ofstream(device + "/removable") << "1\n");
}

// Why a test cannot play a removable disk at `folder` here, or "" when it can: it
// watches the write-outs with seccomp, and says the folder's own block device is
// removable.
std::string WhyNoRemovableDiskPlayed(const std::string& folder) {
    if (!testing_support::kHaveSeccomp) return "built without libseccomp";
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return "the folder cannot be looked at";
    if (major(status.st_dev) == 0)
        return "the temporary folder's filesystem has no block device of its own";
    return {};
}

// A batch onto a disk that may be pulled out (a stick on the kernel's own driver) ends
// only once its copies are on the disk: after the last copy, and after those made before
// a source that cannot be opened stops it, which is the error told. A write-out that
// fails is the batch's error.
TEST_F(PosixFileLayer, OntoARemovableDiskTheBatchEndsOnceItsCopiesAreOnTheDisk) {
    if (const std::string whyNot = WhyNoRemovableDiskPlayed(out.Text()); !whyNot.empty())
        GTEST_SKIP() << whyNot;
    const std::string first = in.Write("a!xFirst_1.tif", "1");
    const std::string missing = in / "b!xMissing_1.tif";
    const std::string last = in.Write("c!xLast_1.tif", SomeBytes(200000));
    const struct {
        const char* what;
        std::vector<std::string> sources;
        int writeOutError;  // what syncfs answers; 0: it goes ahead
        int errorTold;      // the code of the error that ends the batch; 0: none
        std::vector<std::string> copied;
    } table[] = {
        {"the batch ends", {first, last}, 0, 0, {"First_K5_1.jpg", "Last_K5_1.jpg"}},
        {"a source stops it", {first, missing, last}, 0, 2, {"First_K5_1.jpg"}},
        {"the write-out fails", {first, last}, EIO, EIO, {"First_K5_1.jpg", "Last_K5_1.jpg"}},
        {"a source stops it and the write-out fails",
         {first, missing, last},
         EIO,
         2,
         {"First_K5_1.jpg"}},
    };
    for (const auto& c : table) {
        for (const std::size_t copiesAtOnce : {1u, 4u}) {
            const std::string what =
                std::string(c.what) + ", " + std::to_string(copiesAtOnce) + " at once";
            const std::string stick = out.MakeFolder("stick");
            const int childStatus = RunInChild([&] {
                if (!SayTheDiskIsRemovable(stick)) return 77;
                CHILD_CHECK(file_layer::OnRemovableDisk(stick + "/x"), 10);
                // What stood in the folder at each write-out.
                std::mutex mutex;
                std::vector<std::vector<std::string>> writeOuts;
                CHILD_CHECK(testing_support::WatchWriteOuts(
                                [&] {
                                    const std::lock_guard<std::mutex> lock(mutex);
                                    writeOuts.push_back(out.List("stick"));
                                },
                                c.writeOutError),
                            11);
                BatchRecorder child;
                bool waitTold = false, toldAfterTheWait = false;
                child.events.progress = [&](const BatchProgress& progress) {
                    toldAfterTheWait |= waitTold;
                    waitTold |= progress.syncing;
                };
                int errorTold = 0;
                try {
                    CopyBatch(c.sources, "K5", stick + "/", child.events, copiesAtOnce);
                } catch (const EInOutError& error) {
                    errorTold = error.code();
                }
                CHILD_CHECK(errorTold == c.errorTold, 12);
                const std::lock_guard<std::mutex> lock(mutex);
                CHILD_CHECK(writeOuts.size() == 1, 13);
                CHILD_CHECK(writeOuts[0] == c.copied, 14);
                CHILD_CHECK(waitTold && !toldAfterTheWait, 15);
                return 0;
            });
            if (childStatus == 77) GTEST_SKIP() << "no user and mount namespaces here";
            EXPECT_EQ(childStatus, 0) << what;
            EXPECT_EQ(out.List("stick"), c.copied) << what;
            fs::remove_all(out / "stick");
        }
    }
}

// On FAT a name that starts with "." hides nothing on Windows: where the driver takes
// FAT's attributes (the kernel's vfat, played here by answering its calls), the hidden
// temporary a copy is written in has the hidden attribute as well, and the copy has not.
TEST_F(PosixFileLayer, WhereTheDriverTakesFatAttributesTheTemporaryIsHiddenAndTheCopyNot) {
    if (!testing_support::kHaveSeccomp) GTEST_SKIP() << "built without libseccomp";
    const std::string source = in.Write("a!xHidden_1.tif", SomeBytes(20 << 20));
    const int status = RunInChild([&] {
        testing_support::FatAttributes fat;
        // Copies made under a hidden temporary name, as on FAT.
        CHILD_CHECK(testing_support::LoseUnnamedTemporaries(), 10);
        CHILD_CHECK(fat.Answer(), 11);
        bool seen = false, hidden = false;
        BatchRecorder child;
        child.events.progress = [&](const BatchProgress& progress) {
            if (progress.bytesDone == 0 || seen) return;
            for (const std::string& name : out.List())
                if (name.starts_with(".namecopy-")) {
                    seen = true;
                    hidden = (fat.Of(out / name) & ATTR_HIDDEN) != 0;
                }
        };
        CopyBatch({source}, "K5", out.Text(), child.events, 1);
        CHILD_CHECK(child.failures.empty(), 12);
        CHILD_CHECK(seen, 13);
        CHILD_CHECK(hidden, 14);
        CHILD_CHECK((fat.Of(out / "Hidden_K5_1.jpg") & ATTR_HIDDEN) == 0, 15);
        CHILD_CHECK((fat.Of(out / "Hidden_K5_1.jpg") & ATTR_ARCH) != 0, 16);
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.List(), std::vector<std::string>{"Hidden_K5_1.jpg"});
}

// The wait is on the folder the batch holds: one renamed midway is waited for all the
// same, before the batch ends.
TEST_F(PosixFileLayer, OntoARemovableDiskAFolderRenamedMidwayIsWaitedFor) {
    if (const std::string whyNot = WhyNoRemovableDiskPlayed(out.Text()); !whyNot.empty())
        GTEST_SKIP() << whyNot;
    const std::vector<std::string> sources = {in.Write("a!xFirst_1.tif", "1"),
                                              in.Write("b!xLast_1.tif", SomeBytes(200000))};
    for (const std::size_t copiesAtOnce : {1u, 4u}) {
        const std::string stick = out.MakeFolder("stick");
        const int childStatus = RunInChild([&] {
            if (!SayTheDiskIsRemovable(stick)) return 77;
            std::atomic<int> writeOuts{0};
            CHILD_CHECK(testing_support::WatchWriteOuts([&] { ++writeOuts; }, 0), 11);
            BatchRecorder child;
            bool renamed = false;
            // Once the first copy is made, so that the batch holds the folder.
            child.events.progress = [&](const BatchProgress& progress) {
                if (progress.source != sources[1] || progress.syncing || renamed) return;
                for (int wait = 0; wait < 1000 && !fs::exists(stick + "/First_K5_1.jpg"); ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                fs::rename(stick, stick + "-renamed");
                renamed = true;
            };
            CopyBatch(sources, "K5", stick + "/", child.events, copiesAtOnce);
            CHILD_CHECK(renamed, 12);
            CHILD_CHECK(writeOuts == 1, 13);
            return 0;
        });
        if (childStatus == 77) GTEST_SKIP() << "no user and mount namespaces here";
        EXPECT_EQ(childStatus, 0) << copiesAtOnce << " at once";
        EXPECT_EQ(out.List("stick-renamed"),
                  (std::vector<std::string>{"First_K5_1.jpg", "Last_K5_1.jpg"}));
        fs::remove_all(out / "stick-renamed");
    }
}

}  // namespace
}  // namespace namecopy
