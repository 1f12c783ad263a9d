#pragma once
// The program's icon, for its windows and the task bar.

#include <QIcon>

namespace namecopy {

// Drawn from PNGs in the program's resources at every size they hold, so that it
// needs no image plugin (an SVG would, and without it the window shows a generic
// icon).
QIcon AppIcon();

}  // namespace namecopy
