#include "app/qt/message_boxes.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "app/common/application_title.h"

namespace namecopy {
namespace {

void ShowBox(QWidget* parent, QMessageBox::Icon icon, const BoxText& text) {
    QMessageBox box(icon, ApplicationTitle(), QString::fromStdString(text.text), QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText);  // file names may hold "<" and "&"
    box.setDetailedText(QString::fromStdString(text.details));
    box.exec();
}

}  // namespace

QString ApplicationTitle() {
    return QString::fromStdString(
        ApplicationTitleFor(QCoreApplication::applicationFilePath().toStdString()));
}

void ShowErrorBox(QWidget* parent, const std::string& message) {
    ShowBox(parent, QMessageBox::Critical, {WithFinalPeriod(message), {}});
}

void ShowWarningBox(QWidget* parent, const BoxText& text) {
    ShowBox(parent, QMessageBox::Warning, text);
}

}  // namespace namecopy
