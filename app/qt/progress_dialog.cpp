/*
 * Shows a running batch as a bar for the files and a bar for the current file, and turns dismissal
 * of the dialog into a request to stop. The constructor builds the controls once; Show then
 * overwrites them from a view. Cancel's enabled state links the two directions: Show clears it
 * when the batch is stopping, and reject reads it.
 */
#include "app/qt/progress_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/progress_view.h"
#include "app/qt/message_boxes.h"

namespace namecopy {
namespace {
constexpr int kFileWidth = 360;  // long names are cut in the middle to this width
}  // namespace

ProgressDialog::ProgressDialog(QWidget* parent)
    : QDialog(parent),
      count_(new QLabel(this)),
      file_(new QLabel(this)),
      files_(new QProgressBar(this)),
      bytes_(new QProgressBar(this)),
      cancel_(new QPushButton(QString::fromUtf8(kCancelText), this)) {
    setWindowTitle(ApplicationTitle());
    setWindowModality(Qt::NonModal);
    files_->setObjectName(QStringLiteral("files"));
    bytes_->setObjectName(QStringLiteral("bytes"));
    // A screen reader names each bar, and reads it with the label above it.
    files_->setAccessibleName(QStringLiteral("Файлы"));
    bytes_->setAccessibleName(QStringLiteral("Копируемый файл"));
    count_->setBuddy(files_);
    file_->setBuddy(bytes_);
    file_->setTextFormat(Qt::PlainText);
    // A fixed minimum keeps the dialog from changing width as short and long names alternate.
    file_->setMinimumWidth(kFileWidth);
    bytes_->setRange(0, kBytesBarSteps);
    bytes_->setValue(0);
    bytes_->setFormat(QString());
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(cancel_, QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &ProgressDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(count_);
    layout->addWidget(files_);
    layout->addWidget(file_);
    layout->addWidget(bytes_);
    layout->addWidget(buttons);
}

void ProgressDialog::Show(const ProgressView& view) {
    count_->setText(QString::fromStdString(view.count));
    // The range goes first, since QProgressBar ignores a value outside it: with 0 to 10 still set,
    // 12 of 20 would be lost.
    files_->setRange(0, static_cast<int>(view.filesTotal));
    files_->setValue(static_cast<int>(view.filesDone));
    file_->setText(
        fontMetrics().elidedText(QString::fromStdString(view.file), Qt::ElideMiddle, kFileWidth));
    bytes_->setValue(view.bytesStep);
    bytes_->setFormat(QString::fromStdString(view.bytes));
    cancel_->setEnabled(!view.stopping);
}

// Escape and the title bar's close arrive here too. QDialog::reject is not called, so the dialog
// stays visible until RunEventsUntil destroys it.
void ProgressDialog::reject() {
    if (cancel_->isEnabled()) emit stopRequested();
}

}  // namespace namecopy
