#pragma once
// The application's title, the caption of its message boxes: taken from the
// executable's name, never set by the program. UTF-8.

#include <string>
#include <string_view>

namespace namecopy {

// The file name without folder, cut at its first ".", every letter after the
// first lower-cased: "C:\Tools\NAMECOPY.EXE" gives "Namecopy". Both "/" and "\"
// end a folder.
std::string ApplicationTitleFor(std::string_view executablePath);

}  // namespace namecopy
