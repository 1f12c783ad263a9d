/*
 * Checks, from tables of inputs and expected results, how a source path and a prefix become a .jpg
 * target name and how text splits into UTF-8 characters. Each naming row goes through one
 * parameterised test that compares the final name and the logged pieces, so a row pins the order
 * of the steps as well as their outcome. The character tests pin the rule those rows also show: a
 * valid sequence is one character, and a byte outside one counts by itself. The tests keep no
 * state between them and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "naming/target_name.h"
#include "naming/utf8_char.h"

namespace namecopy {
namespace {

using Lines = std::vector<std::string>;

struct NamingCase {
    // Shown by PrintTo when a row fails, so it must never be null.
    const char* what;
    // The cut falls after "!" and one more character, or after the first character if there is no
    // "!". The stem runs from there to the next "." and is empty if none follows, so
    // "/in/a!bname_1" leaves just ".jpg".
    std::string path;
    // May be empty; both underscores around it still go in, which gives "Smith__1.jpg".
    std::string prefix;
    std::string name;
    // First the name before any replacement, then the text before and after each marker found,
    // then the same pair for the first "_". Without a "_" that last pair is an empty line and the
    // whole name.
    Lines lines;
};

// GoogleTest finds this overload through the argument's namespace. Without it a failing row would
// be printed as the raw bytes of the struct.
void PrintTo(const NamingCase& c, std::ostream* out) { *out << c.what; }

// The three instantiations below feed this one fixture, and their prefixes (Cases, Text,
// UndecodableBytes) keep the rows apart in the test names.
class NamingRule : public testing::TestWithParam<NamingCase> {};

TEST_P(NamingRule, GivesTheNameAndThePieces) {
    const NamingCase& c = GetParam();
    const TargetName got = DeriveTargetName(c.path, c.prefix);
    // EXPECT rather than ASSERT, so a wrong name does not hide a difference in the log lines.
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.logLines, c.lines);
}

// The rows fix the order of the passes: "&" becomes "a", then "$" "n", "+" "p", a second "$" "n",
// and last the prefix goes in at the first "_". With "P", $a&b+c$d_e turns into $aab+c$d_e,
// naab+c$d_e, naabpc$d_e, naabpcnd_e and finally naabpcnd_P_e. Because the prefix comes last,
// markers inside it are not replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamingRule,
    testing::Values(
        NamingCase{"the worked example",
                   R"(C:\in\0457!3Smith_10x15$mat+2.tiff)",
                   "K5",
                   "Smith_K5_10x15nmatp2.jpg",
                   {"Smith_10x15$mat+2.jpg", "Smith_10x15", "mat+2.jpg", "Smith_10x15nmat", "2.jpg",
                    "Smith", "10x15nmatp2.jpg"}},
        NamingCase{"no marker in the name: only the prefix is inserted",
                   "/p/0001!xAnna_9.png",
                   "T3",
                   "Anna_T3_9.jpg",
                   {"Anna_9.jpg", "Anna", "9.jpg"}},
        NamingCase{"no \"!\": the first character is dropped, the stem ends at a folder's \".\"",
                   R"(C:\my.photos\a_b.tif)",
                   "Z5",
                   "_Z5_:\\my.jpg",
                   {":\\my.jpg", "", ":\\my.jpg"}},
        NamingCase{"\"!\" in a folder: folders after it stay",
                   "/in/x!1y/sub_dir/a.tif",
                   "K5",
                   "y/sub_K5_dir/a.jpg",
                   {"y/sub_dir/a.jpg", "y/sub", "dir/a.jpg"}},
        NamingCase{"\"!\" last", "/in.d/a!", "K5", "_K5_.jpg", {".jpg", "", ".jpg"}},
        NamingCase{"\"!\" next to last", "/in/a!b", "K5", "_K5_.jpg", {".jpg", "", ".jpg"}},
        NamingCase{"no \".\" after the cut: empty stem",
                   "/in/a!bname_1",
                   "K5",
                   "_K5_.jpg",
                   {".jpg", "", ".jpg"}},
        NamingCase{"a \".\" right at the cut",
                   "/in/a!b.name_1.tif",
                   "K5",
                   "_K5_.jpg",
                   {".jpg", "", ".jpg"}},
        NamingCase{"no extension, stem ends at the first \".\" of several",
                   "/in/!xa_b.c.d",
                   "K5",
                   "a_K5_b.jpg",
                   {"a_b.jpg", "a", "b.jpg"}},
        NamingCase{"two \"&\" and two \"+\": only the first of each",
                   "/in/!x&_&+_+.tif",
                   "",
                   "a__&p_+.jpg",
                   {"&_&+_+.jpg", "", "_&+_+.jpg", "a_&", "_+.jpg", "a", "&p_+.jpg"}},
        NamingCase{"three \"$\": the first two become \"n\"",
                   "/in/!x$$$_.tif",
                   "K",
                   "nn$_K_.jpg",
                   {"$$$_.jpg", "", "$$_.jpg", "n", "$_.jpg", "nn$", ".jpg"}},
        NamingCase{"\"$\" before \"&\", each pass sees the current name",
                   "/in/!x$a&b+c$d_e.tif",
                   "P",
                   "naabpcnd_P_e.jpg",
                   {"$a&b+c$d_e.jpg", "$a", "b+c$d_e.jpg", "", "aab+c$d_e.jpg", "naab", "c$d_e.jpg",
                    "naabpc", "d_e.jpg", "naabpcnd", "e.jpg"}},
        NamingCase{"no \"_\": an empty line, then the whole name",
                   "/in/!xSmith.tif",
                   "K5",
                   "_K5_Smith.jpg",
                   {"Smith.jpg", "", "Smith.jpg"}},
        NamingCase{"empty prefix: two underscores",
                   "/in/!xSmith_1.tif",
                   "",
                   "Smith__1.jpg",
                   {"Smith_1.jpg", "Smith", "1.jpg"}},
        NamingCase{"a prefix with markers and separators is inserted unchanged",
                   "/in/!xSmith_1.tif",
                   "&$+_/\\!.",
                   "Smith_&$+_/\\!._1.jpg",
                   {"Smith_1.jpg", "Smith", "1.jpg"}},
        NamingCase{"an empty path", "", "K5", "_K5_.jpg", {".jpg", "", ".jpg"}},
        NamingCase{
            "only \"!\" as the first character", "!", "K5", "_K5_.jpg", {".jpg", "", ".jpg"}}));

// Positions count characters: what follows "!" is dropped whole, however many bytes
// it takes, and the Cyrillic of names and prefixes passes through unchanged.
INSTANTIATE_TEST_SUITE_P(Text, NamingRule,
                         testing::Values(NamingCase{"Cyrillic after \"!\" is dropped whole",
                                                    "/фото/0457!ЯИванов_10x15.tif",
                                                    "ПС",
                                                    "Иванов_ПС_10x15.jpg",
                                                    {"Иванов_10x15.jpg", "Иванов", "10x15.jpg"}},
                                         NamingCase{"a three-byte character after \"!\"",
                                                    "/in/!€Smith_1.tif",
                                                    "K5",
                                                    "Smith_K5_1.jpg",
                                                    {"Smith_1.jpg", "Smith", "1.jpg"}},
                                         NamingCase{"a four-byte character after \"!\"",
                                                    "/in/!\xF0\x9F\x93\xB7Smith_1.tif",
                                                    "K5",
                                                    "Smith_K5_1.jpg",
                                                    {"Smith_1.jpg", "Smith", "1.jpg"}},
                                         NamingCase{"a multi-byte first character without \"!\"",
                                                    "Жa.b_c",
                                                    "K",
                                                    "_K_a.jpg",
                                                    {"a.jpg", "", "a.jpg"}},
                                         NamingCase{"Cyrillic around the markers and in the prefix",
                                                    "/in/!xЁж&ё$ю_щ.tif",
                                                    "префикс ПС",
                                                    "Ёжaёnю_префикс ПС_щ.jpg",
                                                    {"Ёж&ё$ю_щ.jpg", "Ёж", "ё$ю_щ.jpg", "Ёжaё",
                                                     "ю_щ.jpg", "Ёжaёnю", "щ.jpg"}}));

// A byte outside any valid UTF-8 sequence is one character and is kept as it is, so a
// name in a legacy encoding (here Windows-1251 "Фото") is neither rejected nor altered.
INSTANTIATE_TEST_SUITE_P(
    UndecodableBytes, NamingRule,
    testing::Values(NamingCase{"a stray continuation byte after \"!\"",
                               "/in/!\x80Smith_1.tif",
                               "K5",
                               "Smith_K5_1.jpg",
                               {"Smith_1.jpg", "Smith", "1.jpg"}},
                    NamingCase{"a legacy-encoded name passes through",
                               "/in/!x\xD4\xEE\xF2\xEE_1.tif",
                               "K5",
                               "\xD4\xEE\xF2\xEE_K5_1.jpg",
                               {"\xD4\xEE\xF2\xEE_1.jpg", "\xD4\xEE\xF2\xEE", "1.jpg"}},
                    NamingCase{
                        "a legacy byte after \"!\" is one character even before a continuation",
                        "/in/!\xD4\xEE\xF2_1.tif",
                        "K",
                        "\xEE\xF2_K_1.jpg",
                        {"\xEE\xF2_1.jpg", "\xEE\xF2", "1.jpg"}},
                    NamingCase{"an overlong \"/\" is two characters",
                               "/in/!\xC0\xAFx_1.tif",
                               "K",
                               "\xAFx_K_1.jpg",
                               {"\xAFx_1.jpg", "\xAFx", "1.jpg"}},
                    NamingCase{"an encoded surrogate is three characters",
                               "/in/!\xED\xA0\x80x_1.tif",
                               "K",
                               "\xA0\x80x_K_1.jpg",
                               {"\xA0\x80x_1.jpg", "\xA0\x80x", "1.jpg"}},
                    NamingCase{"a sequence cut short by the end of the path",
                               "/in/a!\xE2\x82",
                               "K",
                               "_K_.jpg",
                               {".jpg", "", ".jpg"}}));

// A pass that finds no marker logs nothing, while the "_" step logs its two lines even when there
// is no "_". "!x.tif" therefore gives 3 lines and "!x&$+$$.tif" gives 1 + 8 + 2 = 11: its third
// "$" has no pass left to find it.
TEST(NamingRule, LogsOneLinePlusTwoPerMarkerFoundPlusTwo) {
    for (const auto& [path, passes] : std::vector<std::pair<std::string, std::size_t>>{
             {"!x.tif", 0}, {"!x&.tif", 1}, {"!x&$.tif", 2}, {"!x&$+.tif", 3}, {"!x&$+$$.tif", 4}})
        EXPECT_EQ(DeriveTargetName(path, "K5").logLines.size(), 1 + 2 * passes + 2) << path;
}

// The length is that of the character at position 0. The text carries no size of its own and ends
// at its first zero byte, so a row cannot hold one.
struct CharCase {
    const char* bytes;
    std::size_t length;
};

TEST(Utf8Char, AppendedCodePointsAreTheirUtf8Bytes) {
    // One code point for each length from one to four bytes, plus the surrogate, given as a number
    // because a character literal cannot name it. U+0416 splits into the bits 10000 and 010110,
    // which give D0 and 96.
    const std::pair<char32_t, std::string> table[] = {
        {U'a', "a"},
        {U'Ä', "\xC3\x84"},
        {U'Ж', "\xD0\x96"},
        {U'€', "\xE2\x82\xAC"},
        {U'\U0001F600', "\xF0\x9F\x98\x80"},
        {0xD800, "\xED\xA0\x80"},  // a lone surrogate: three bytes that are not UTF-8
    };
    for (const auto& [code, bytes] : table) {
        // Starts with text already in place, so overwriting it instead of appending would fail.
        std::string out = "x";
        AppendUtf8(out, code);
        // The cast puts the code point into the message as a decimal number, 1046 for U+0416.
        EXPECT_EQ(out, "x" + bytes) << static_cast<unsigned>(code);
    }
    // Appending and measuring are not inverse for a surrogate: three bytes are written, but the
    // first of them is a character alone.
    EXPECT_EQ(CharLengthAt("\xED\xA0\x80", 0), 1u);
}

TEST(Utf8Char, ValidSequencesAreOneCharacterAndAnythingElseOneByte) {
    // The rows sit on both sides of the limits: F4 8F is accepted and F4 90 is not, and ED BF is
    // refused while EE 80 is valid. A literal is split before "a" because a hex escape would
    // otherwise take that letter as another digit.
    const CharCase cases[] = {
        {"a", 1},
        {"\xD0\x96", 2},
        {"\xE2\x82\xAC", 3},
        {"\xF0\x9F\x93\xB7", 4},
        {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF, the last there is
        {"\xF4\x90\x80\x80", 1},  // past U+10FFFF
        {"\xC1\xBF", 1},
        {"\xE0\x9F\xBF", 1},
        {"\xF0\x8F\xBF\xBF", 1},  // overlong
        {"\xED\xBF\xBF", 1},      // a surrogate
        {"\xEE\x80\x80", 3},      // private use, valid
        {"\xD0", 1},
        {"\xD0"
         "a",
         1},
        {"\xE2\x82"
         "a",
         1},  // cut short
        {"\x80", 1},
        {"\xFF", 1},
        {"\xF8\x88\x80\x80\x80", 1},
        {"\xF5\x80\x80\x80", 1},
        {"\xF7\xBF\xBF\xBF", 1},  // leads past U+10FFFF
    };
    // PrintToString writes the bytes as escapes, which keeps the message readable when they are
    // not valid text.
    for (const CharCase& c : cases)
        EXPECT_EQ(CharLengthAt(c.bytes, 0), c.length) << testing::PrintToString(c.bytes);
}

// A sequence that the end of the text cuts short is one byte per character, however
// it would have gone on. Each text is a view that stops inside a valid sequence, and a
// copy of that view with nothing after it (AddressSanitizer reports a read past it).
TEST(Utf8Char, ASequenceCutShortByTheEndOfTheTextIsOneByte) {
    // Both numbers count bytes from the start of the whole, and the sequence under test begins at
    // pos, so pos must be less than size and size less than the whole's length.
    struct Cut {
        std::string_view whole;  // goes on past the text's end
        std::size_t pos;
        std::size_t size;  // of the text
    };
    // Covers every incomplete length of two-, three- and four-byte sequences. The last three rows
    // start at 2, which catches a check that compares with the full size and forgets pos: in "ab"
    // plus E2 82 the size is 4, yet only two of the three bytes needed are there.
    const Cut cuts[] = {
        {"\xD0\x96", 0, 1},         {"\xE2\x82\xAC", 0, 1},     {"\xE2\x82\xAC", 0, 2},
        {"\xF0\x9F\x93\xB7", 0, 1}, {"\xF0\x9F\x93\xB7", 0, 2}, {"\xF0\x9F\x93\xB7", 0, 3},
        {"ab\xD0\x96", 2, 3},       {"ab\xE2\x82\xAC", 2, 4},   {"ab\xF0\x9F\x93\xB7", 2, 5},
    };
    for (const Cut& cut : cuts) {
        // The view shares the literal's memory, so the missing bytes really do follow it. Code
        // that read on past the view's size would find a valid sequence and return more than 1.
        const std::string_view text = cut.whole.substr(0, cut.size);
        EXPECT_EQ(CharLengthAt(text, cut.pos), 1u) << testing::PrintToString(std::string(text));
        // Exactly as many bytes as the text, with no terminator. A std::string would keep a zero
        // byte after the end, and a read there would go unnoticed.
        const std::unique_ptr<char[]> alone(new char[cut.size]);
        std::copy(text.begin(), text.end(), alone.get());
        // The size has to be passed with the pointer, as nothing in the block marks its end.
        EXPECT_EQ(CharLengthAt({alone.get(), cut.size}, cut.pos), 1u)
            << testing::PrintToString(std::string(text));
    }
}

}  // namespace
}  // namespace namecopy
