// What the copies made at once need of the system beside files: the cores this
// program may run on, and a sleep until a number changes.

#include "batch/threads.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace namecopy::file_layer {

std::size_t CoresForThisProgram() noexcept {
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0)
        return std::max(1u, std::thread::hardware_concurrency());
    std::size_t cores = 0;
    for (; process != 0; process &= process - 1) ++cores;
    return cores;
}

namespace {

// Windows 7 has no waits on an address: sleepers wait on a condition variable of their
// number's bucket, and look at the number under its lock, which a waker takes after the
// change, so that a wake-up is never lost.
struct SleepBucket {
    std::mutex mutex;
    std::condition_variable wake;
};

SleepBucket& BucketOf(const void* number) {
    static SleepBucket buckets[64];
    return buckets[(reinterpret_cast<std::uintptr_t>(number) >> 6) % 64];
}

}  // namespace

void SleepWhile(const std::atomic<std::uint32_t>& number, std::uint32_t seen) {
    SleepBucket& bucket = BucketOf(&number);
    std::unique_lock lock(bucket.mutex);
    bucket.wake.wait(lock, [&] { return number.load(std::memory_order_seq_cst) != seen; });
}

void WakeAll(std::atomic<std::uint32_t>& number) {
    SleepBucket& bucket = BucketOf(&number);
    { const std::lock_guard lock(bucket.mutex); }
    bucket.wake.notify_all();
}

}  // namespace namecopy::file_layer
