#include "app/common/application_title.h"

#include "naming/utf8_char.h"

namespace namecopy {
namespace {

// The lower-case letter of the alphabets a program's name is written in: Latin
// (with its Western and Central European letters), Greek and Cyrillic; others
// stay.
char32_t ToLower(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    if ((c >= 0x100 && c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177))
        return c | 1;  // pairs: the capital even, the small one odd
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 ? c + 1 : c;
    if (c == 0x178) return 0xFF;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// The code point of one valid UTF-8 character of up to three bytes; 0 for any
// other.
char32_t CodePointOf(std::string_view character) {
    const auto byte = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(character[i]));
    };
    switch (character.size()) {
        case 1: return byte(0) < 0x80 ? byte(0) : 0;
        case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
        case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        default: return 0;
    }
}

}  // namespace

std::string ApplicationTitleFor(std::string_view executablePath) {
    const auto slash = executablePath.find_last_of("/\\");
    std::string_view name =
        slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
    name = name.substr(0, name.find('.'));

    std::string title;
    bool first = true;
    while (!name.empty()) {
        const std::string_view character = name.substr(0, CharLengthAt(name, 0));
        name.remove_prefix(character.size());
        const char32_t code = CodePointOf(character);
        // Characters the alphabets above do not hold, and bytes that are not UTF-8,
        // stay.
        if (first || code == 0)
            title += character;
        else
            AppendUtf8(title, ToLower(code));
        first = false;
    }
    return title;
}

}  // namespace namecopy
