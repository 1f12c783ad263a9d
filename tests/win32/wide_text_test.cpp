// Texts crossing between the window's UTF-16 and the shared layers' UTF-8.

#include "app/win32/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace namecopy {
namespace {

TEST(WideText, ToUtf8KeepsEveryCodeUnitAndNeverPutsOneCharacterForAnother) {
    const std::pair<std::wstring, std::string> table[] = {
        {L"", ""},
        {L"C:\\in\\0457!3Smith_10x15$mat+2.tiff", "C:\\in\\0457!3Smith_10x15$mat+2.tiff"},
        {L"\x0424\x043E\x0442\x043E", "\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE"},  // Фото
        {L"\xD83D\xDCF7", "\xF0\x9F\x93\xB7"},                              // a pair
        // A surrogate without its partner (NTFS allows it in a name) keeps its own
        // three bytes, which the file layer refuses, instead of becoming U+FFFD, which
        // would name another file.
        {L"a\xD800\x62", "a\xED\xA0\x80\x62"},  // "b" after it
        {L"a\xDC00", "a\xED\xB0\x80"},
        {L"\xDBFF\xDBFF\xDFFF", "\xED\xAF\xBF\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [wide, utf8] : table)
        EXPECT_EQ(ToUtf8(wide), utf8) << testing::PrintToString(utf8);
}

TEST(WideText, ToWideGivesBackWhatToUtf8Made) {
    for (const std::wstring text : {L"", L"plain", L"\x0424\x043E\x0442\x043E", L"\xD83D\xDCF7"})
        EXPECT_EQ(ToWide(ToUtf8(text)), text);
}

}  // namespace
}  // namespace namecopy
