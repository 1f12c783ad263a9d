#pragma once
// Where a window may lie on its screen: the monitor's work area, which leaves out
// the task bar and the bars docked beside it.

#include <windows.h>

namespace namecopy {

// The work area of the monitor that holds most of `place`, or the nearest one.
RECT WorkAreaFor(const RECT& place);

// `wanted`, moved and then shrunk only as far as it takes to lie wholly in `work`:
// unchanged where it fits.
RECT FittedInto(const RECT& wanted, const RECT& work);

}  // namespace namecopy
