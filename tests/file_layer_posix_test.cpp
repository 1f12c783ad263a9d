// What only the POSIX file layer does: locks, special files, other users, a full
// disk, links at the target and each way of publishing a copy.

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "batch/copy_batch.h"
#include "batch/file_layer_posix.h"
#include "batch_recorder.h"
#include "child_process.h"
#include "temp_folder.h"

namespace namecopy::file_layer::posix {
void PrintTo(Publication publication, std::ostream* out) {
    switch (publication) {
        case Publication::UnnamedTemporary: *out << "UnnamedTemporary"; return;
        case Publication::UnnamedTemporaryThroughProc: *out << "UnnamedTemporaryThroughProc"; return;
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
using testing_support::ReadFile;
using testing_support::RunInChild;
using testing_support::SomeBytes;
using testing_support::TempFolder;
namespace fs = std::filesystem;

// Checks inside a child process report by exit status: 0 is success, any other value
// names the check that failed.
#define CHILD_CHECK(condition, status)                                   \
    do {                                                                 \
        if (!(condition)) {                                              \
            std::fprintf(stderr, "child check failed: %s\n", #condition); \
            return status;                                               \
        }                                                                \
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
        int last = -1;
        for (int fd; (fd = ::dup(0)) >= 0;) last = fd;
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
class EachPublication : public PosixFileLayer,
                        public testing::WithParamInterface<Publication> {};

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

INSTANTIATE_TEST_SUITE_P(Ways, EachPublication,
                         testing::Values(Publication::UnnamedTemporary,
                                         Publication::UnnamedTemporaryThroughProc,
                                         Publication::RenameNoReplace,
                                         Publication::LinkThenUnlink,
                                         Publication::ExclusiveCreate),
                         testing::PrintToStringParamName());

// Another user: a source we may not read stops the batch with "File access denied";
// a folder we may not write is a refused copy. Run as an unprivileged user even
// when the tests run as root, since root may read and write anything.
bool BecomeUnprivileged() {
    if (::geteuid() != 0) return true;
    constexpr uid_t kNobody = 65534;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
           ::setresuid(kNobody, kNobody, kNobody) == 0;
}

TEST_F(PosixFileLayer, AccessDeniedForAnUnprivilegedUser) {
    const std::string readable = in.Write("a!xOpen_1.tif", "1");
    const std::string secret = in.Write("b!xSecret_1.tif", "2");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string writable = out.MakeFolder("writable");
    ASSERT_EQ(::chmod(writable.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(out.path().c_str(), 0755), 0);

    const int status = RunInChild([&] {
        CHILD_CHECK(BecomeUnprivileged(), 10);
        BatchRecorder child;
        child.Run({readable}, "K5", out.Text());  // a folder that is not ours
        CHILD_CHECK(child.failures.size() == 1, 11);
        CHILD_CHECK(child.failures[0].reason == CopyFailureReason::AccessDenied, 12);
        try {
            child.Run({readable, secret}, "K5", writable + "/");
            return 13;
        } catch (const EInOutError& error) {
            CHILD_CHECK(error.code() == 5, 14);
            CHILD_CHECK(std::string(error.what()) == "File access denied", 15);
        }
        CHILD_CHECK(fs::exists(writable + "/Open_K5_1.jpg"), 16);
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.List(), std::vector<std::string>{"writable"});
}

// A full disk, for real: a 1 MiB tmpfs in a mount namespace of our own. The copy that
// does not fit is reported and leaves nothing behind; one that fits is made.
bool MountSmallTmpfs(const std::string& where) {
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
           ::mount("namecopy-test", where.c_str(), "tmpfs", 0, "size=1m") == 0;
}

class FullDisk : public EachPublication {};

TEST_P(FullDisk, ACopyThatDoesNotFitLeavesNothingBehind) {
    const std::vector<std::string> sources = {in.Write("a!xSmall_1.tif", SomeBytes(100000)),
                                              in.Write("b!xLarge_1.tif", SomeBytes(3 << 20)),
                                              in.Write("c!xAfter_1.tif", SomeBytes(1000)),
                                              in.Write("a!xSmall_1.tif.again", SomeBytes(900000))};
    const std::string disk = out.MakeFolder("disk");
    const Publication publication = GetParam();

    const int status = RunInChild([&] {
        if (!MountSmallTmpfs(disk)) return 77;
        // The last one would not fit either, but its name is taken: that is the reason.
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
    if (status == 77) GTEST_SKIP() << "no user and mount namespaces here";
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, FullDisk,
                         testing::Values(Publication::UnnamedTemporary,
                                         Publication::UnnamedTemporaryThroughProc,
                                         Publication::RenameNoReplace,
                                         Publication::LinkThenUnlink,
                                         Publication::ExclusiveCreate),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace namecopy
