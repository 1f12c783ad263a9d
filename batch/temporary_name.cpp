#include "batch/temporary_name.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

namespace namecopy::file_layer {

std::string HiddenTemporaryName(std::size_t length) {
    // The clock joins the system's randomness, in case a platform's random_device is a
    // fixed sequence: two processes must not try the same names in the same order.
    thread_local std::mt19937_64 random{
        (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    char name[40];
    std::snprintf(name, sizeof name, ".namecopy-%016llx.tmp",
                  static_cast<unsigned long long>(random()));
    std::string hidden = name;
    if (length > hidden.size()) hidden.insert(hidden.size() - 4, length - hidden.size(), '-');
    return hidden;
}

bool IsHiddenTemporaryName(std::string_view name) noexcept {
    constexpr std::string_view kStart = ".namecopy-", kEnd = ".tmp";
    constexpr std::size_t kDigits = 16;
    if (name.size() < kStart.size() + kDigits + kEnd.size() || !name.starts_with(kStart) ||
        !name.ends_with(kEnd))
        return false;
    name.remove_prefix(kStart.size());
    name.remove_suffix(kEnd.size());
    return name.substr(0, kDigits).find_first_not_of("0123456789abcdef") ==
               std::string_view::npos &&
           name.substr(kDigits).find_first_not_of('-') == std::string_view::npos;
}

}  // namespace namecopy::file_layer
