// The hidden names copies are made under, and the one rule that tells them from every
// other name when stale temporaries are swept.

#include "batch/temporary_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace namecopy::file_layer {
namespace {

TEST(HiddenTemporaryNames, AreTheOnesTheSweepRecognisesAndDifferEachTime) {
    std::set<std::string> names;
    for (int i = 0; i < 100; ++i) {
        const std::string name = HiddenTemporaryName();
        EXPECT_TRUE(IsHiddenTemporaryName(name)) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 100u);
    // Lengthened to another name's length, as the look at a full FAT disk makes one.
    const std::string longer = HiddenTemporaryName(200);
    EXPECT_EQ(longer.size(), 200u);
    EXPECT_TRUE(IsHiddenTemporaryName(longer)) << longer;
    EXPECT_EQ(HiddenTemporaryName(10).size(), HiddenTemporaryName().size());
}

TEST(HiddenTemporaryNames, NoOtherNameIsTakenForOne) {
    struct Case {
        const char* name;
        bool ours;
    };
    const Case table[] = {
        {".namecopy-0123456789abcdef.tmp", true},
        {".namecopy-fedcba9876543210.tmp", true},
        {".namecopy-0123456789abcdef---.tmp", true},
        {".namecopy-0123456789abcdef--x.tmp", false},
        {".namecopy-0123456789abcd---ef.tmp", false},
        {".namecopy-ghijklmnopqrstuv.tmp", false},  // 16 characters, not hex digits
        {".namecopy-0123456789abcdeg.tmp", false},
        {".namecopy-0123456789ABCDEF.tmp", false},  // never made in upper case
        {".namecopy-0123456789abcdef-notes.txt", false},
        {".namecopy-0123456789abcdef.tmp.txt", false},
        {".namecopy-0123456789abcdef.TMP", false},
        {".NAMECOPY-0123456789abcdef.tmp", false},
        {".namecopy-0123456789abcde.tmp", false},  // 15 digits
        {".namecopy-0123456789abcdef0.tmp", false},
        {"x.namecopy-0123456789abcdef.tmp", false},
        {".namecopy-notours.tmp", false},
        {".namecopy-.tmp", false},
        {"", false},
    };
    for (const Case& c : table) EXPECT_EQ(IsHiddenTemporaryName(c.name), c.ours) << c.name;
}

}  // namespace
}  // namespace namecopy::file_layer
