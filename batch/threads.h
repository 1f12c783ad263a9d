#pragma once
// What the copies made at once need of the system beside files: the cores they may run
// on, and a cheap sleep until a number changes. One implementation per platform.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace namecopy::file_layer {

// The cores this program may run on: fewer than the machine's when it is held to some.
std::size_t CoresForThisProgram() noexcept;

// For the threads of one batch: sleeps while `number` is `seen`, the cheapest way the
// platform has (it may also return without a change), and wakes every thread that sleeps
// on `number` once it has been changed.
void SleepWhile(const std::atomic<std::uint32_t>& number, std::uint32_t seen);
void WakeAll(std::atomic<std::uint32_t>& number);

}  // namespace namecopy::file_layer
