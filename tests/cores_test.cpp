// How many copies the batch makes at once: the cores the program counts (its CPU quota,
// read from control groups laid out in a folder as /proc and /sys show them), the batch
// where it has one core, and a disk that says it rotates.

#include "batch/posix/cpu_quota.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "batch/copy_batch.h"
#include "batch/file_layer.h"
#include "batch/threads.h"
#include "child_process.h"
#include "temp_folder.h"
#include "test_names.h"

namespace {

using namecopy::file_layer::posix::CpuQuotaCores;
using namecopy::testing_support::ReadFile;
using namecopy::testing_support::RunInChild;
using namecopy::testing_support::SomeBytes;
using namecopy::testing_support::TempFolder;
using namecopy::testing_support::TestNameOf;

// A machine with both hierarchies, as systemd's hybrid layout mounts them.
constexpr const char* kHybridMounts =
    "25 30 0:23 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
    "26 25 0:24 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
    "27 25 0:25 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
    "28 25 0:26 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";

constexpr const char* kUnifiedMounts =
    "30 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
    "31 30 0:27 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";

struct QuotaCase {
    const char* what;
    const char* cgroup;     // /proc/self/cgroup
    const char* mountinfo;  // /proc/self/mountinfo
    std::map<std::string, std::string> files;
    std::size_t cores;
};

class CpuQuota : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(CpuQuota, IsTheTightestOfTheGroupAndTheGroupsAbove) {
    const QuotaCase& c = GetParam();
    const TempFolder root;
    root.Write("proc/self/cgroup", c.cgroup);
    root.Write("proc/self/mountinfo", c.mountinfo);
    for (const auto& [path, content] : c.files) root.Write(path, content);
    EXPECT_EQ(CpuQuotaCores(root.Text()), c.cores);
}

const QuotaCase kQuotaCases[] = {
    {"v2 quota of one and a half CPUs counts as two",
     "0::/user.slice/app.scope\n",
     kUnifiedMounts,
     {{"sys/fs/cgroup/user.slice/app.scope/cpu.max", "150000 100000\n"},
      {"sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}},
     2},
    {"v2 quota of a group above the process's own",
     "0::/user.slice/app.scope\n",
     kUnifiedMounts,
     {{"sys/fs/cgroup/user.slice/app.scope/cpu.max", "max 100000\n"},
      {"sys/fs/cgroup/user.slice/cpu.max", "300000 100000\n"}},
     3},
    {"v2 quota below one CPU counts as one",
     "0::/box\n",
     kUnifiedMounts,
     {{"sys/fs/cgroup/box/cpu.max", "20000 100000\n"}},
     1},
    {"v2 without a quota anywhere",
     "0::/user.slice/app.scope\n",
     kUnifiedMounts,
     {{"sys/fs/cgroup/user.slice/app.scope/cpu.max", "max 100000\n"}},
     0},
    {"v1 quota under the cpu controller",
     "4:memory:/box\n3:cpu,cpuacct:/box/inner\n0::/\n",
     kHybridMounts,
     {{"sys/fs/cgroup/cpu,cpuacct/box/inner/cpu.cfs_quota_us", "-1\n"},
      {"sys/fs/cgroup/cpu,cpuacct/box/inner/cpu.cfs_period_us", "100000\n"},
      {"sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_quota_us", "100000\n"},
      {"sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_period_us", "50000\n"},
      {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
      {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
     2},
    {"v1 quota of another controller's group is not the process's",
     "4:memory:/box\n3:cpu,cpuacct:/\n0::/\n",
     kHybridMounts,
     {{"sys/fs/cgroup/memory/box/cpu.cfs_quota_us", "100000\n"},
      {"sys/fs/cgroup/memory/box/cpu.cfs_period_us", "100000\n"},
      {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
      {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
     0},
    {"v1 and v2 both: the tighter",
     "3:cpu,cpuacct:/box\n0::/box\n",
     kHybridMounts,
     {{"sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_quota_us", "400000\n"},
      {"sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_period_us", "100000\n"},
      {"sys/fs/cgroup/unified/box/cpu.max", "250000 100000\n"}},
     3},
    {"a container's mount of its own group",
     "0::/system.slice/docker-1.scope\n",
     "40 30 0:27 /system.slice/docker-1.scope /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
     {{"sys/fs/cgroup/cpu.max", "200000 100000\n"}},
     2},
    {"a group outside the mounted part is not read",
     "0::/system.slice/docker-12.scope\n",
     "40 30 0:27 /system.slice/docker-1 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
     {{"sys/fs/cgroup/cpu.max", "100000 100000\n"}},
     0},
    {"no control groups mounted", "0::/box\n", "30 1 8:1 / / rw - ext4 /dev/sda1 rw\n", {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Groups, CpuQuota, ::testing::ValuesIn(kQuotaCases),
                         [](const ::testing::TestParamInfo<QuotaCase>& tested) {
                             return TestNameOf(tested.param.what);
                         });

TEST(CpuQuota, NoneWithoutTheProcessFiles) {
    const TempFolder root;
    EXPECT_EQ(CpuQuotaCores(root.Text()), 0u);
}

// A group of this machine's own with a quota of one CPU, where the test may make one
// (as root, with the cpu controller mounted): a process moved into it counts one core.
class OwnGroup {
public:
    OwnGroup() {
        const std::string name = "namecopy-test-" + std::to_string(::getpid());
        for (const char* const top : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
            const std::string folder = std::string(top) + "/" + name;
            if (::mkdir(folder.c_str(), 0755) != 0) continue;
            path_ = folder;
            if (!Put("cpu.cfs_period_us", "100000") || !Put("cpu.cfs_quota_us", "100000")) Drop();
            return;
        }
        const std::string folder = "/sys/fs/cgroup/" + name;  // cgroup v2, the cpu controller on
        if (ReadFile("/sys/fs/cgroup/cgroup.subtree_control").find("cpu") == std::string::npos ||
            ::mkdir(folder.c_str(), 0755) != 0)
            return;
        path_ = folder;
        if (!Put("cpu.max", "100000 100000")) Drop();
    }
    ~OwnGroup() { Drop(); }
    OwnGroup(const OwnGroup&) = delete;
    OwnGroup& operator=(const OwnGroup&) = delete;

    bool made() const { return !path_.empty(); }
    // Moves the calling process into the group.
    bool Join() const { return Put("cgroup.procs", "0"); }

private:
    bool Put(const char* file, const char* value) const {
        std::ofstream out(path_ + "/" + file);
        out << value << std::flush;
        return static_cast<bool>(out);
    }
    void Drop() {
        if (!path_.empty()) ::rmdir(path_.c_str());  // its child has ended: it is empty
        path_.clear();
    }

    std::string path_;
};

TEST(CpuQuota, BoundsTheCoresForThisProgram) {
    const OwnGroup group;
    if (!group.made())
        GTEST_SKIP() << "no control group with a CPU quota can be made here (needs root and the "
                        "cpu controller mounted)";
    const int cores = RunInChild([&] {
        if (!group.Join()) return 100;
        return static_cast<int>(
            std::min<std::size_t>(namecopy::file_layer::CoresForThisProgram(), 99));
    });
    ASSERT_NE(cores, 100) << "the child could not join the group";
    EXPECT_EQ(cores, 1) << "cores counted under a quota of one CPU";
}

// Held to one core, a batch asked for copies at once makes them one by one on its own
// thread: copiers there would only take turns with it. The copiers would have started
// before the first file's lines are logged.
TEST(OneCore, TheBatchCopiesOneByOne) {
    const TempFolder in, out;
    const std::vector<std::string> sources = {in.Write("a!1One_1.tif", "one"),
                                              in.Write("a!1Two_2.tif", "two")};
    const int result = RunInChild([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) return 100;
        const auto threads = [] {
            const std::string status = ReadFile("/proc/self/status");
            const std::size_t at = status.find("Threads:");
            return std::stoi(status.substr(at + 8));
        };
        // A sanitizer's runtime may have threads of its own before the batch starts.
        const int before = threads();
        int mostThreads = before;
        namecopy::BatchEvents events;
        events.appendLine = [&](const std::string&) {
            mostThreads = std::max(mostThreads, threads());
        };
        namecopy::CopyBatch(sources, "K5", out.Text(), events, 4);
        return mostThreads - before;
    });
    ASSERT_NE(result, 100) << "the child could not be held to one core";
    EXPECT_EQ(result, 0) << "threads the batch started beside its own";
    EXPECT_EQ(out.List(), (std::vector<std::string>{"One_K5_1.jpg", "Two_K5_2.jpg"}));
}

// A disk of `type` (ext4, xfs) on a loop device that says it rotates, as a disk with an
// arm does, mounted only in the child processes that ask for it. Needs root and the
// type's mkfs.
class LoopDisk {
public:
    explicit LoopDisk(const std::string& type) : type_(type) {
        if (::geteuid() != 0) {
            whyNot_ = "a loop device needs root";
            return;
        }
        const std::string image = folder_ / "disk.img";
        const std::string force = type == "ext4" ? "-F" : "-f";
        if (!Run("truncate -s 320M '" + image + "' && mkfs." + type + " -q " + force + " '" +
                 image + "'")) {
            whyNot_ = "no " + type + " image could be made (mkfs." + type + ")";
            return;
        }
        std::FILE* const losetup = ::popen(("losetup -f --show '" + image + "'").c_str(), "r");
        char line[64] = "";
        if (losetup && std::fgets(line, sizeof line, losetup)) device_ = line;
        if (losetup) ::pclose(losetup);
        while (!device_.empty() && device_.back() == '\n') device_.pop_back();
        if (device_.empty()) {
            whyNot_ = "no free loop device";
            return;
        }
        const std::string flag = "/sys/block/" + device_.substr(5) + "/queue/rotational";
        std::ofstream(flag) << "1" << std::flush;
        if (ReadFile(flag).rfind('1', 0) != 0) whyNot_ = "the loop device cannot be said to rotate";
    }
    ~LoopDisk() {
        if (!device_.empty()) Run("losetup -d '" + device_ + "'");
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    const std::string& whyNot() const { return whyNot_; }

    // Runs `body` with the disk mounted at the folder it is given, in a child process of
    // its own mount namespace (with an empty folder "copies" in it); what it returns, or
    // 100 + a step that failed.
    int WithMounted(const std::function<int(const std::string& folder)>& body) const {
        const std::string folder = folder_.MakeFolder("mounted");
        return RunInChild([&] {
            if (::unshare(CLONE_NEWNS) != 0) return 101;
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 102;
            if (::mount(device_.c_str(), folder.c_str(), type_.c_str(), 0, nullptr) != 0)
                return 103;
            if (::mkdir((folder + "/copies").c_str(), 0755) != 0 && errno != EEXIST) return 104;
            return body(folder + "/");
        });
    }

private:
    static bool Run(const std::string& command) {
        return std::system(("timeout 60 " + command + " >/dev/null 2>&1").c_str()) == 0;
    }

    std::string type_;
    TempFolder folder_;
    std::string device_;
    std::string whyNot_;
};

// Reading sources at once from a disk that rotates, the copies seek from one file to the
// other: large sources there are copied one at a time, and all but the smallest when the
// copies are written out to it too. Copies into it from another disk are made at once.
TEST(LoopDisk, SourcesOnADiskThatRotatesAreCopiedOneAtATimeWhereThatSeeks) {
    if (namecopy::file_layer::CoresForThisProgram() < 2)
        GTEST_SKIP() << "one core: the batch copies one at a time anywhere";
    const LoopDisk disk("ext4");
    if (!disk.whyNot().empty()) GTEST_SKIP() << disk.whyNot();
    const TempFolder elsewhere;
    if (namecopy::file_layer::SeeksAreSlow(elsewhere / "x"))
        GTEST_SKIP() << "the temporary folder is on a disk that rotates itself";
    const auto copiesAtOnce = [&](std::size_t size, bool copiesThere) {
        return disk.WithMounted([&](const std::string& folder) {
            std::ofstream(folder + "a!1One_1.tif") << SomeBytes(size);
            std::ofstream(folder + "a!1Two_2.tif") << SomeBytes(size);
            const std::vector<std::string> there = {folder + "a!1One_1.tif",
                                                    folder + "a!1Two_2.tif"};
            return static_cast<int>(namecopy::CopiesAtOnceFor(
                there, copiesThere ? folder + "copies/" : elsewhere.Text()));
        });
    };
    EXPECT_EQ(copiesAtOnce(std::size_t{12} << 20, false), 1) << "large sources, copies elsewhere";
    EXPECT_EQ(copiesAtOnce(256 << 10, true), 1) << "256 KiB sources, copies there too";
    const int smaller = copiesAtOnce(256 << 10, false);
    EXPECT_GT(smaller, 1) << "256 KiB sources, copies elsewhere";
    EXPECT_LT(smaller, 100) << "the disk could not be mounted (step " << smaller << ")";
    EXPECT_GT(copiesAtOnce(4 << 10, true), 1) << "4 KiB sources, copies there too";

    const TempFolder sources;
    const std::vector<std::string> large = {sources.Write("a!1One_1.tif", SomeBytes(12 << 20)),
                                            sources.Write("a!1Two_2.tif", SomeBytes(12 << 20))};
    const int into = disk.WithMounted([&](const std::string& folder) {
        return static_cast<int>(namecopy::CopiesAtOnceFor(large, folder + "copies/"));
    });
    EXPECT_GT(into, 1) << "large sources from another disk, copies into it";
    EXPECT_LT(into, 100) << "the disk could not be mounted (step " << into << ")";
}

// Copies that are clones (xfs shares the blocks of a file copied within it) are made one
// after the other by the filesystem, however many are under way: the batch copies one at
// a time there, and at once into another filesystem, which writes every byte. Files of
// 4 KiB, which the disk's rotation alone would have copied at once.
TEST(LoopDisk, ClonesAreCopiedOneAtATime) {
    if (namecopy::file_layer::CoresForThisProgram() < 2)
        GTEST_SKIP() << "one core: the batch copies one at a time anywhere";
    const LoopDisk disk("xfs");
    if (!disk.whyNot().empty()) GTEST_SKIP() << disk.whyNot();
    const TempFolder elsewhere;
    const auto copiesAtOnce = [&](bool intoTheSameDisk) {
        return disk.WithMounted([&](const std::string& folder) {
            std::ofstream(folder + "a!1One_1.tif") << SomeBytes(4 << 10);
            std::ofstream(folder + "a!1Two_2.tif") << SomeBytes(4 << 10);
            const std::vector<std::string> there = {folder + "a!1One_1.tif",
                                                    folder + "a!1Two_2.tif"};
            return static_cast<int>(namecopy::CopiesAtOnceFor(
                there, intoTheSameDisk ? folder + "copies/" : elsewhere.Text()));
        });
    };
    EXPECT_EQ(copiesAtOnce(true), 1) << "copies at once of clones";
    const int elsewhereAtOnce = copiesAtOnce(false);
    EXPECT_GT(elsewhereAtOnce, 1) << "copies at once into another filesystem";
    EXPECT_LT(elsewhereAtOnce, 100)
        << "the disk could not be mounted (step " << elsewhereAtOnce << ")";
}

}  // namespace
