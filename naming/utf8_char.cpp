/*
 * Measures and writes single UTF-8 characters with byte arithmetic, keeping no state between
 * calls. Measuring has no error result: a broken sequence counts as one byte, so the length is at
 * least 1.
 */
#include "naming/utf8_char.h"

namespace namecopy {

namespace {
constexpr bool IsContinuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }
}  // namespace

std::size_t CharLengthAt(std::string_view text, std::size_t pos) noexcept {
    // Where plain char is signed, bytes from 0x80 up would be negative and pass the ASCII test
    // below.
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(pos);
    if (lead < 0x80) return 1;

    // The lead byte fixes the length and the allowed range of the second byte
    // (that range is what rules out overlong forms, surrogates and values past U+10FFFF).
    std::size_t length = 0;
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) secondLow = 0xA0;
        if (lead == 0xED) secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) secondLow = 0x90;
        if (lead == 0xF4) secondHigh = 0x8F;
    } else {
        // Stray continuation bytes, 0xC0, 0xC1 and 0xF5 to 0xFF end here.
        return 1;
    }
    // Must precede the reads below: E2 82 at the end of the text needs three bytes, so E2 counts
    // alone.
    if (pos + length > text.size()) return 1;
    const unsigned char second = byteAt(pos + 1);
    if (second < secondLow || second > secondHigh) return 1;
    for (std::size_t i = 2; i < length; ++i)
        if (!IsContinuation(byteAt(pos + i))) return 1;
    return length;
}

void AppendUtf8(std::string& out, char32_t c) {
    const auto put = [&out](char32_t bits) { out += static_cast<char>(bits); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC gives E2, 82, AC: its top 4 bits, then two groups of 6.
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

}  // namespace namecopy
