// The early look at a copy's name and its turn: what the look sees saves work and never
// decides, on every platform.

#include "batch/early_look.h"

#include <gtest/gtest.h>

#include <vector>

#include "batch/copy_failure.h"
#include "batch/file_layer.h"

namespace namecopy::file_layer {
namespace {

constexpr int kTakenCode = 17;
constexpr std::uint64_t kSmall = kLooksFirstFrom - 1;
constexpr std::uint64_t kLarge = kLooksFirstFrom;

// A name taken or not at the early look and at the turn, and a copy that is made, or
// refused before its turn with some reason.
struct Case {
    const char* what;
    std::uint64_t size;
    bool takenAtLook;
    bool takenAtTurn;
    bool copyFails;  // refused as the disk being full, before its turn
    // What comes of it: copied, or refused with this reason and code.
    bool copied;
    CopyFailureReason reason;
    int code;
    bool copyTried;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class AnEarlyLook : public testing::TestWithParam<Case> {};

// Looks that found this many names free in a row: the copies into that folder look no
// more until a name is found taken.
void SeeFreeNames(EarlyLooks& looks, int free) {
    for (int name = 0; name < free; ++name) looks.Saw(false);
}

// The case as it goes with `looks`; `looked` tells whether the name was looked at first.
void RunCase(const Case& c, EarlyLooks* looks, bool looked) {
    bool turnCame = false, copyTried = false;
    CopyControl control;
    control.publishing = [&] { turnCame = true; };
    const auto nameTaken = [&] { return turnCame ? c.takenAtTurn : c.takenAtLook; };
    const auto copy = [&] {
        copyTried = true;
        if (c.copyFails) throw CopyRefused{28, CopyFailureReason::DiskFull};
        // The copy's own publishing is its turn: a taken name is refused there.
        control.publishing();
        if (nameTaken()) throw CopyRefused{kTakenCode, CopyFailureReason::TargetExists};
        return 42;
    };
    try {
        EXPECT_EQ(CopyAfterAnEarlyLook(c.size, kTakenCode, control, nameTaken, copy, looks), 42);
        EXPECT_TRUE(c.copied) << "copied";
    } catch (const CopyRefused& refused) {
        EXPECT_FALSE(c.copied) << "refused, code " << refused.code;
        EXPECT_EQ(refused.reason, c.reason);
        EXPECT_EQ(refused.code, c.code);
    }
    EXPECT_EQ(copyTried, looked ? c.copyTried : true);
}

TEST_P(AnEarlyLook, DecidesNothingThatTheTurnDoesNot) {
    RunCase(GetParam(), nullptr, true);
    EarlyLooks fresh;
    RunCase(GetParam(), &fresh, true);
}

// Where many names in a row were free, no look is taken, and every copy comes to what
// it came to with the look.
TEST_P(AnEarlyLook, LeftOutDecidesNothingEither) {
    EarlyLooks looks;
    SeeFreeNames(looks, 64);
    ASSERT_FALSE(looks.Worthwhile());
    RunCase(GetParam(), &looks, false);
}

constexpr auto kExists = CopyFailureReason::TargetExists;
constexpr auto kFull = CopyFailureReason::DiskFull;

INSTANTIATE_TEST_SUITE_P(
    Cases, AnEarlyLook,
    testing::Values(
        // size, taken at look, at turn, copy fails -> copied, reason, code, copy tried
        Case{"ALargeCopyOfAFreeName", kLarge, false, false, false, true, kExists, 0, true},
        Case{"ALargeCopyOfANameTakenAtBoth", kLarge, true, true, false, false, kExists, kTakenCode,
             false},
        Case{"ALargeCopyOfANameTakenAtTheLookButGoneAtTheTurn", kLarge, true, false, false, true,
             kExists, 0, true},
        Case{"ALargeCopyOfANameTakenOnlyAtTheTurn", kLarge, false, true, false, false, kExists,
             kTakenCode, true},
        Case{"ALargeCopyThatFailsBeforeATurnThatFindsItsNameTaken", kLarge, false, true, true,
             false, kExists, kTakenCode, true},
        Case{"ALargeCopyThatFailsBeforeATurnThatFindsItsNameFree", kLarge, false, false, true,
             false, kFull, 28, true},
        Case{"ASmallCopyIsNotLookedAtFirst", kSmall, true, true, false, false, kExists, kTakenCode,
             true},
        Case{"ASmallCopyThatFailsKeepsItsReason", kSmall, false, true, true, false, kFull, 28,
             true}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.what); });

// The looks stop after a run of free names and start again at a name found taken,
// whether at a look or as a copy takes its name.
TEST(EarlyLooksInAFolder, StopAfterFreeNamesAndStartAgainAtATakenOne) {
    EarlyLooks looks;
    int looked = 0;
    const auto copyInto = [&](bool taken) {
        CopyControl control;
        try {
            CopyAfterAnEarlyLook(
                kLarge, kTakenCode, control,
                [&] {
                    ++looked;
                    return taken;
                },
                [&] {
                    if (taken) throw CopyRefused{kTakenCode, CopyFailureReason::TargetExists};
                    return 0;
                },
                &looks);
        } catch (const CopyRefused&) {
        }
    };
    for (int file = 0; file < 100; ++file) copyInto(false);
    EXPECT_LT(looked, 100);
    EXPECT_FALSE(looks.Worthwhile());
    looked = 0;
    copyInto(true);  // not looked at first: its name is found taken as it takes it
    EXPECT_EQ(looked, 0);
    EXPECT_TRUE(looks.Worthwhile());
    copyInto(true);
    EXPECT_EQ(looked, 2);  // looked at first, and again at its turn
}

// A copy that hears a stop between its chunks looks at its name even after many free
// names: a taken name is refused as "exists" before the copy could be stopped within.
TEST(EarlyLooksInAFolder, AreNeverLeftOutForACopyThatHearsAStopWithin) {
    EarlyLooks looks;
    SeeFreeNames(looks, 64);
    bool copyTried = false;
    CopyControl control;
    try {
        CopyAfterAnEarlyLook(
            kHearsAStopWithinFrom, kTakenCode, control, [] { return true; },
            [&]() -> int {
                copyTried = true;
                throw CopyStopped{};
            },
            &looks);
        ADD_FAILURE() << "copied";
    } catch (const CopyRefused& refused) {
        EXPECT_EQ(refused.reason, CopyFailureReason::TargetExists);
    } catch (const CopyStopped&) {
        ADD_FAILURE() << "stopped within a copy whose name is taken";
    }
    EXPECT_FALSE(copyTried);
}

// A stop asked for at the turn, or during the copy, ends the copy as it is.
TEST(AnEarlyLookAtAName, LetsAStopThrough) {
    CopyControl control;
    int turns = 0;
    control.publishing = [&] {
        if (++turns == 1) throw CopyStopped{};
    };
    bool copyTried = false;
    const auto copy = [&] {
        copyTried = true;
        throw CopyStopped{};
    };
    EXPECT_THROW(CopyAfterAnEarlyLook(
                     kLarge, kTakenCode, control, [] { return true; }, copy),
                 CopyStopped);
    EXPECT_FALSE(copyTried);
    EXPECT_THROW(CopyAfterAnEarlyLook(
                     kLarge, kTakenCode, control, [] { return false; }, copy),
                 CopyStopped);
    EXPECT_TRUE(copyTried);
    EXPECT_EQ(turns, 1);  // a stopped copy is not given another turn
}

}  // namespace
}  // namespace namecopy::file_layer
