#pragma once
// How much of the file under way the progress shows: its bar and its words.

#include <cstdint>

namespace namecopy::testing_support {

struct ProgressBytesCase {
    std::uint64_t done, total;
    double fraction;
    const char* text;
};

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20, kGiB = kMiB << 10;

inline constexpr ProgressBytesCase kProgressBytesCases[] = {
    {0, 0, 0.0, ""},  // not yet open
    {0, 3 * kGiB, 0.0, "0 байт из 3,0 ГБ"},
    {3 * kGiB / 2, 3 * kGiB, 0.5, "1,5 ГБ из 3,0 ГБ"},
    {3 * kGiB, 3 * kGiB, 1.0, "3,0 ГБ из 3,0 ГБ"},
    {512, 1024, 0.5, "512 байт из 1,0 КБ"},
    {5 * kMiB, 100 * kMiB, 0.05, "5,0 МБ из 100,0 МБ"},
    // A size that rounds up to the next unit is shown in it.
    {1023, kMiB - 1, 1023.0 / (kMiB - 1), "1023 байт из 1,0 МБ"},
    // No group separator, and no unit above the terabyte.
    {1000 << 10, 1023 << 10, 1000.0 / 1023, "1000,0 КБ из 1023,0 КБ"},
    {2048 * (kGiB << 10), 2048 * (kGiB << 10), 1.0, "2048,0 ТБ из 2048,0 ТБ"},
};

}  // namespace namecopy::testing_support
