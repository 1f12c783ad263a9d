// What the copies made at once need of the system beside files: a cheap sleep until a
// number changes (a futex), and the cores this program may run on (its affinity and
// its CPU quota).

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <thread>

#include "batch/posix/cpu_quota.h"
#include "batch/threads.h"

namespace namecopy::file_layer {

void SleepWhile(const std::atomic<std::uint32_t>& value, std::uint32_t seen) {
    // Returns at once if the value is no longer `seen`; a wake-up without a change is
    // the caller's to look at again.
    ::syscall(SYS_futex, &value, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void WakeAll(std::atomic<std::uint32_t>& value) {
    ::syscall(SYS_futex, &value, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

std::size_t CoresForThisProgram() noexcept {
    // The program may be held to fewer cores than the machine has (taskset, a container),
    // or to less CPU time than its cores give (a control group's quota): threads beyond
    // that only take turns.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    std::size_t count = std::max(1u, std::thread::hardware_concurrency());
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        count = static_cast<std::size_t>(CPU_COUNT(&cores));
    try {
        const std::size_t quota = posix::CpuQuotaCores("/");
        if (quota != 0) count = std::min(count, quota);
    } catch (const std::exception&) {  // no memory to read it: the cores count alone
    }
    return count;
}

}  // namespace namecopy::file_layer
