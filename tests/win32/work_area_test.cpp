// The main window's place on a screen too small for it.

#include "app/win32/work_area.h"

#include <gtest/gtest.h>

#include <string>

namespace namecopy {
namespace {

struct FitCase {
    const char* what;
    RECT wanted, work, fitted;
};

std::string Text(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

TEST(WorkArea, TheWindowMovesThenShrinksOnlyAsFarAsItTakesToLieInTheWorkArea) {
    // The designed place (192,107) and size (870x640), at 96 and at 192 dpi.
    // clang-format off
    const FitCase table[] = {
        // what                                   wanted                    work                     fitted
        {"fits",                                  {192, 107, 1062, 747},    {0, 0, 1920, 1040},      {192, 107, 1062, 747}},
        {"the right edge off: moved left only",   {192, 107, 1062, 747},    {0, 0, 1024, 728},       {154, 88, 1024, 728}},
        {"too tall: moved up, then shrunk",       {384, 214, 2124, 1494},   {0, 0, 1920, 1040},      {180, 0, 1920, 1040}},
        {"too wide and too tall: the whole area", {0, 0, 3000, 2000},       {0, 0, 1280, 984},       {0, 0, 1280, 984}},
        {"a task bar at the top and left",        {192, 107, 1062, 747},    {60, 40, 1024, 768},     {154, 107, 1024, 747}},
        {"before the area's start: moved in",     {-50, -20, 820, 620},     {0, 0, 1920, 1080},      {0, 0, 870, 640}},
        // A second monitor left of and above the first has negative coordinates.
        {"a monitor at negative coordinates",     {-1500, -700, -630, -60}, {-1280, -1024, 0, -40}, {-1280, -700, -410, -60}},
        {"exactly the area",                      {0, 0, 1024, 768},        {0, 0, 1024, 768},       {0, 0, 1024, 768}},
    };
    // clang-format on
    for (const FitCase& c : table) {
        const RECT fitted = FittedInto(c.wanted, c.work);
        EXPECT_TRUE(::EqualRect(&fitted, &c.fitted))
            << c.what << ": " << Text(fitted) << " instead of " << Text(c.fitted);
    }
}

}  // namespace
}  // namespace namecopy
