#include "naming/target_name.h"

#include "naming/utf8_char.h"

namespace namecopy {

// Every marker of the rule is an ASCII character. In UTF-8 an ASCII byte never occurs
// inside a multi-byte character, and a byte outside any valid sequence is a character
// of its own, so searching bytes finds exactly the character positions the rule means.
// Only the single character dropped after "!" (or at the front) can be wider than a byte.

namespace {

struct Substitution {
    char marker;
    char letter;
};

// "$" is replaced twice, so up to two of them become "n".
constexpr Substitution kSubstitutions[] = {{'&', 'a'}, {'$', 'n'}, {'+', 'p'}, {'$', 'n'}};

}  // namespace

TargetName DeriveTargetName(std::string_view sourcePath, std::string_view prefix) {
    TargetName result;
    std::vector<std::string>& log = result.logLines;
    log.reserve(11);

    // The kept part starts at the second character after the first "!"; with no "!",
    // only the first character of the path is dropped.
    const std::size_t bang = sourcePath.find('!');
    const std::size_t dropped = bang == std::string_view::npos ? 0 : bang + 1;
    const std::size_t start = dropped < sourcePath.size()
                                  ? dropped + CharLengthAt(sourcePath, dropped)
                                  : sourcePath.size();
    const std::string_view kept = sourcePath.substr(start);

    // The stem ends before the first "."; with no "." at all it is empty.
    const std::size_t dot = kept.find('.');
    std::string working(dot == std::string_view::npos ? std::string_view{} : kept.substr(0, dot));
    working += ".jpg";
    log.push_back(working);

    for (const Substitution& pass : kSubstitutions) {
        const std::size_t at = working.find(pass.marker);
        if (at == std::string::npos) continue;
        log.emplace_back(working, 0, at);
        log.emplace_back(working, at + 1);
        working[at] = pass.letter;
    }

    // The prefix is inserted at the first underscore, or at the front when there is none.
    const std::size_t underscore = working.find('_');
    const bool found = underscore != std::string::npos;
    const std::string_view before =
        found ? std::string_view(working).substr(0, underscore) : std::string_view{};
    const std::string_view after =
        found ? std::string_view(working).substr(underscore + 1) : std::string_view(working);
    log.emplace_back(before);
    log.emplace_back(after);

    result.name.reserve(before.size() + prefix.size() + after.size() + 2);
    result.name.append(before).append("_").append(prefix).append("_").append(after);
    return result;
}

}  // namespace namecopy
