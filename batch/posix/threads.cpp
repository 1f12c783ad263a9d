// What the copies made at once need of the system beside files: a cheap sleep until a
// number changes (a futex), and the cores this program may run on.

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <thread>

#include "batch/file_layer.h"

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
    // The program may be held to fewer cores than the machine has (taskset, a container).
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&cores));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace namecopy::file_layer
