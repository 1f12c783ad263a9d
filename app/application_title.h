#pragma once
// The application's title, the caption of its message boxes: taken from the
// executable's name, never set by the program.

#include <QString>

namespace namecopy {

// The file name without folder, cut at its first ".", every letter after the first
// lower-cased: "C:/Tools/NAMECOPY.EXE" gives "Namecopy".
QString ApplicationTitleFor(const QString& executablePath);

// The title of the running program.
QString ApplicationTitle();

}  // namespace namecopy
