#pragma once
// The texts of the window's message boxes, apart from the boxes themselves.

#include <QString>
#include <QStringList>
#include <vector>

#include "batch/copy_failure.h"

namespace namecopy {

// An error message as the error box shows it: with a final "." when its last
// character sorts after "." ("File not found" gives "File not found.").
QString WithFinalPeriod(const QString& message);

// Why a copy did not happen, in plain words.
QString ReasonText(const CopyFailure& failure);

// A box's text, and the full list behind its "details" when the text holds only the start.
struct BoxText {
    QString text;
    QString details;
};

// The copies that did not happen, one line each: the file, the destination, the reason.
BoxText FailedCopiesText(const std::vector<CopyFailure>& failures);

// Why a drop that holds folders is refused.
BoxText FoldersRefusedText(const QStringList& folders);

}  // namespace namecopy
