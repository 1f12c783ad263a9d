#include "batch/temporary_name.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

namespace namecopy::file_layer {

std::string HiddenTemporaryName() {
    // The clock joins the system's randomness, in case a platform's random_device is a
    // fixed sequence: two processes must not try the same names in the same order.
    thread_local std::mt19937_64 random{
        (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    char name[40];
    std::snprintf(name, sizeof name, ".namecopy-%016llx.tmp",
                  static_cast<unsigned long long>(random()));
    return name;
}

}  // namespace namecopy::file_layer
