#pragma once
// The CPU time a control group allows this process, counted in cores.

#include <cstddef>
#include <string>

namespace namecopy::file_layer::posix {

// The cores' worth of CPU time the control groups of this process allow it (a quota of
// 1.5 CPUs gives 2), the tightest of its group and the groups above it, under cgroup v2
// (cpu.max) and v1 (cpu.cfs_quota_us over cpu.cfs_period_us) alike; 0 when no quota
// holds. Read from `root`'s /proc/self/cgroup, /proc/self/mountinfo and the groups'
// folders under the mount points it lists: "/" for this machine's own.
std::size_t CpuQuotaCores(const std::string& root);

}  // namespace namecopy::file_layer::posix
