#pragma once
// The texts of the windows' message boxes, the same words in every front end.
// UTF-8.

#include <string>
#include <string_view>
#include <vector>

#include "batch/copy_failure.h"

namespace namecopy {

// An error message as the error box shows it: with a final "." when its last
// character sorts after "." ("File not found" gives "File not found.").
std::string WithFinalPeriod(std::string message);

// Why a copy did not happen, in plain words, as a heading of its group.
std::string ReasonText(const CopyFailure& failure);

// A box's text, and the full list behind its "details" when the text holds only
// the start.
struct BoxText {
    std::string text;
    std::string details;
};

// The copies that did not happen, grouped by why, each group in batch order:
// the file and its destination.
BoxText FailedCopiesText(const std::vector<CopyFailure>& failures);

// Why a drop that holds folders is refused.
BoxText FoldersRefusedText(const std::vector<std::string>& folders);

// Why a choice of files in the open dialog came to nothing: more names than its list holds.
BoxText TooManyFilesChosenText();

// "файл", "файла" or "файлов", as Russian counts files.
std::string_view FilesWord(std::size_t count);

}  // namespace namecopy
