/*
 * Shows a text in a modal message box with one OK button; the error and warning forms differ in
 * their icon, and both return only once the box is closed.
 */
#include "app/message_boxes.h"

#include <QMessageBox>

#include "app/application_title.h"

namespace namecopy {
namespace {

void ShowBox(QWidget* parent, QMessageBox::Icon icon, const BoxText& text) {
    QMessageBox box(icon, ApplicationTitle(), text.text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);  // file names may hold "<" and "&"
    // With empty details Qt adds no details button.
    box.setDetailedText(text.details);
    box.exec();
}

}  // namespace

void ShowErrorBox(QWidget* parent, const QString& message) {
    ShowBox(parent, QMessageBox::Critical, {WithFinalPeriod(message), {}});
}

void ShowWarningBox(QWidget* parent, const BoxText& text) {
    ShowBox(parent, QMessageBox::Warning, text);
}

}  // namespace namecopy
