#pragma once
// Characters of UTF-8 text: a valid sequence (no overlong forms, no surrogates,
// nothing above U+10FFFF) is one character; any other byte is a character of its own,
// so text in a legacy single-byte encoding is counted byte by byte and never altered.

#include <cstddef>
#include <string>
#include <string_view>

namespace namecopy {

// Length in bytes of the character that starts at byte `pos` (pos < text.size()).
std::size_t CharLengthAt(std::string_view text, std::size_t pos) noexcept;

// Appends the UTF-8 bytes of code point `c` (up to U+10FFFF). A lone surrogate gets
// the three bytes of its value, which are not valid UTF-8 and are counted as above.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace namecopy
