// What the copies made at once need of the system beside files: the cores this
// program may run on, and a sleep until a number changes.

#include "batch/threads.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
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
// change, so that a wake-up is never lost. The system's own lock and condition variable,
// not the C++ library's: the threads library of mingw-w64 makes those of semaphores,
// each wait and wake-up a call into the Wine server, which serves every thread in turn.
struct SleepBucket {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT;
};

SleepBucket& BucketOf(const void* number) {
    static SleepBucket buckets[64];
    return buckets[(reinterpret_cast<std::uintptr_t>(number) >> 6) % 64];
}

}  // namespace

void SleepWhile(const std::atomic<std::uint32_t>& number, std::uint32_t seen) {
    SleepBucket& bucket = BucketOf(&number);
    ::AcquireSRWLockExclusive(&bucket.lock);
    while (number.load(std::memory_order_seq_cst) == seen)
        ::SleepConditionVariableSRW(&bucket.wake, &bucket.lock, INFINITE, 0);
    ::ReleaseSRWLockExclusive(&bucket.lock);
}

void WakeAll(std::atomic<std::uint32_t>& number) {
    SleepBucket& bucket = BucketOf(&number);
    ::AcquireSRWLockExclusive(&bucket.lock);
    ::ReleaseSRWLockExclusive(&bucket.lock);
    ::WakeAllConditionVariable(&bucket.wake);
}

}  // namespace namecopy::file_layer
