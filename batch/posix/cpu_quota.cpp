// A CPU quota, from the control groups this process belongs to.

#include "batch/posix/cpu_quota.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string_view>
#include <vector>

#include "batch/posix/mount_table.h"

namespace namecopy::file_layer::posix {
namespace {

// A hierarchy this process belongs to: its controllers ("cpu,cpuacct"; empty for v2)
// and its group's path within the hierarchy.
struct Membership {
    std::string controllers;
    std::string path;
};

// A mounted hierarchy: where the mount starts within the hierarchy, and where it is.
struct CgroupMount {
    bool v2 = false;
    std::string options;  // v1: the controllers among the super options
    std::string root;
    std::string mountPoint;
};

bool HasItem(std::string_view list, std::string_view item) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (list.substr(0, comma) == item) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

std::vector<Membership> Memberships(const std::string& root) {
    std::vector<Membership> found;
    std::ifstream file(root + "/proc/self/cgroup");
    for (std::string line; std::getline(file, line);) {
        // "4:cpu,cpuacct:/user.slice", or "0::/user.slice" for v2
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        found.push_back({line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return found;
}

std::vector<CgroupMount> CgroupMounts(const std::string& root) {
    std::vector<CgroupMount> found;
    for (const Mount& mount : MountTable(root)) {
        // "36 25 0:31 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu"
        if (mount.type != "cgroup2" && mount.type != "cgroup") continue;
        found.push_back({mount.type == "cgroup2", mount.options, mount.root, mount.mountPoint});
    }
    return found;
}

// The first number of a file and, if asked, the second; false when there are none
// ("max" says there is no quota).
bool ReadNumbers(const std::string& path, double& first, double* second = nullptr) {
    std::ifstream file(path);
    std::string word;
    if (!(file >> word) || word == "max") return false;
    try {
        first = std::stod(word);
        if (second && !(file >> *second)) return false;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The quota of one group in CPUs, or infinity when it sets none.
double QuotaOf(const std::string& folder, bool v2) {
    constexpr double kNone = std::numeric_limits<double>::infinity();
    double quota = 0, period = 0;
    if (v2) {
        if (!ReadNumbers(folder + "/cpu.max", quota, &period)) return kNone;
    } else if (!ReadNumbers(folder + "/cpu.cfs_quota_us", quota) ||
               !ReadNumbers(folder + "/cpu.cfs_period_us", period)) {
        return kNone;
    }
    return quota > 0 && period > 0 ? quota / period : kNone;
}

// The tightest quota from the group at `path` up to the top of the mount.
double TightestUpFrom(const std::string& root, const CgroupMount& mount, std::string path) {
    // A mount of part of the hierarchy (a container's own group) starts at its root.
    if (mount.root != "/") {
        const bool within = path.starts_with(mount.root) &&
                            (path.size() == mount.root.size() || path[mount.root.size()] == '/');
        if (!within) return std::numeric_limits<double>::infinity();
        path.erase(0, mount.root.size());
    }
    double tightest = std::numeric_limits<double>::infinity();
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        tightest = std::min(tightest, QuotaOf(root + mount.mountPoint + path, mount.v2));
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos || path.empty() || path == "/") break;
        path.erase(slash);
    }
    return tightest;
}

}  // namespace

std::size_t CpuQuotaCores(const std::string& rootFolder) {
    std::string root = rootFolder;
    while (!root.empty() && root.back() == '/') root.pop_back();
    double tightest = std::numeric_limits<double>::infinity();
    const std::vector<CgroupMount> mounts = CgroupMounts(root);
    for (const Membership& member : Memberships(root))
        for (const CgroupMount& mount : mounts) {
            const bool same = mount.v2 ? member.controllers.empty()
                                       : !member.controllers.empty() &&
                                             HasItem(member.controllers, "cpu") &&
                                             HasItem(mount.options, "cpu");
            if (same) tightest = std::min(tightest, TightestUpFrom(root, mount, member.path));
        }
    if (std::isinf(tightest)) return 0;
    return static_cast<std::size_t>(std::max(1.0, std::ceil(tightest)));
}

}  // namespace namecopy::file_layer::posix
