// Any bytes as path and prefix: the rule must never fail and must keep its shape.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "naming/target_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first byte says where the path ends and the prefix begins.
    const std::size_t split = size == 0 ? 0 : data[0] % size;
    const std::string_view path = input.substr(size == 0 ? 0 : 1, split);
    const std::string_view prefix = input.substr(std::min(size, split + 1));

    const namecopy::TargetName target = namecopy::DeriveTargetName(path, prefix);
    const std::size_t lines = target.logLines.size();
    if (lines < 3 || lines > 11 || lines % 2 == 0) std::abort();
    // The name is the last two pieces around the framed prefix.
    const std::string expected =
        target.logLines[lines - 2] + "_" + std::string(prefix) + "_" + target.logLines[lines - 1];
    if (target.name != expected) std::abort();
    if (target.logLines[0].size() < 4 ||
        target.logLines[0].compare(target.logLines[0].size() - 4, 4, ".jpg") != 0)
        std::abort();
    if (target.name.size() > path.size() + prefix.size() + 6) std::abort();
    return 0;
}
