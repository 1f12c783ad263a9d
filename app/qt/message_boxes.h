#pragma once
// The window's modal message boxes, captioned with the application title.

#include <QString>

#include "app/common/box_texts.h"

class QWidget;

namespace namecopy {

// The title of the running program, from its executable's name.
QString ApplicationTitle();

// The central error report: the message with its final period, the error icon,
// one OK.
void ShowErrorBox(QWidget* parent, const std::string& message);

// A warning with one OK; the details, when there are any, behind their button.
void ShowWarningBox(QWidget* parent, const BoxText& text);

}  // namespace namecopy
