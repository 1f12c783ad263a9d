#pragma once
// Characters of UTF-8 text: a valid sequence (no overlong forms, no surrogates,
// nothing above U+10FFFF) is one character; any other byte is a character of its own,
// so text in a legacy single-byte encoding is counted byte by byte and never altered.

#include <cstddef>
#include <string_view>

namespace namecopy {

// Length in bytes of the character that starts at byte `pos` (pos < text.size()).
std::size_t CharLengthAt(std::string_view text, std::size_t pos) noexcept;

}  // namespace namecopy
