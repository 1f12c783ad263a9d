#pragma once
// How the threads of a batch made at once hand work to each other: numbers that one
// thread sets and others wait on, sleeping on a futex (a condition variable on Windows),
// or spinning first where the wait is nearly over.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "batch/threads.h"

namespace namecopy::batch_detail {

constexpr std::uint32_t kNone = UINT32_MAX;
constexpr std::uint32_t kClosed = UINT32_MAX - 1;  // in a copier's flag: no more files

inline void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// How long a waiter whose wait is nearly over spins before it sleeps: longer than a link
// usually takes, far shorter than a time slice.
constexpr std::chrono::microseconds kSpinFor{200};

// A number that one thread sets and others wait on until it says what they wait for.
// A waiter sleeps (a futex on Linux) and is woken only when it sleeps.
class Flag {
public:
    explicit Flag(std::uint32_t value = kNone) noexcept : value_(value) {}

    std::uint32_t Load() const noexcept { return value_.load(std::memory_order_acquire); }

    void Set(std::uint32_t value) {
        value_.store(value, std::memory_order_seq_cst);
        Wake();
    }

    // Sets the value unless it is already higher.
    void Raise(std::uint32_t value) {
        std::uint32_t now = value_.load(std::memory_order_relaxed);
        while (now < value &&
               !value_.compare_exchange_weak(now, value, std::memory_order_seq_cst)) {
        }
        Wake();
    }

    void Add(std::uint32_t amount) {
        value_.fetch_add(amount, std::memory_order_seq_cst);
        Wake();
    }

    // Gives the value once `done` is true of it; `spin` spins a little first.
    template <class Done>
    std::uint32_t WaitUntil(Done done, bool spin = false) {
        if (spin) {
            using Clock = std::chrono::steady_clock;
            const Clock::time_point until = Clock::now() + kSpinFor;
            for (int round = 1;; ++round) {
                const std::uint32_t now = Load();
                if (done(now)) return now;
                Pause();
                if (round % 64 == 0 && Clock::now() > until) break;
            }
        }
        std::uint32_t now = Load();
        if (done(now)) return now;
        // A sleeper counts itself before it looks at the value, and a setter sets the
        // value before it looks for sleepers, so that one of the two sees the other.
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        for (now = value_.load(std::memory_order_seq_cst); !done(now);
             now = value_.load(std::memory_order_seq_cst))
            file_layer::SleepWhile(value_, now);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
        return now;
    }

private:
    void Wake() {
        if (sleepers_.load(std::memory_order_seq_cst) != 0) file_layer::WakeAll(value_);
    }

    std::atomic<std::uint32_t> value_;
    std::atomic<int> sleepers_{0};
};

inline void LowerTo(std::atomic<std::uint32_t>& flag, std::uint32_t value) noexcept {
    std::uint32_t now = flag.load(std::memory_order_relaxed);
    while (value < now && !flag.compare_exchange_weak(now, value, std::memory_order_acq_rel)) {
    }
}

}  // namespace namecopy::batch_detail
