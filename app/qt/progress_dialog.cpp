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
constexpr int kFileWidth = 360;    // long names are cut in the middle to this width
constexpr int kBytesSteps = 1000;  // a bar's range is an int; a file's size may not fit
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
    file_->setMinimumWidth(kFileWidth);
    bytes_->setRange(0, kBytesSteps);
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

void ProgressDialog::Show(const BatchProgress& progress) {
    const ProgressView view = ProgressViewOf(progress);
    count_->setText(QString::fromStdString(view.count));
    files_->setRange(0, static_cast<int>(progress.filesTotal));
    files_->setValue(static_cast<int>(progress.filesDone));
    if (progress.syncing || cancel_->isEnabled())
        file_->setText(fontMetrics().elidedText(QString::fromStdString(view.file), Qt::ElideMiddle,
                                                kFileWidth));
    bytes_->setValue(static_cast<int>(view.bytesFraction * kBytesSteps));
    bytes_->setFormat(QString::fromStdString(view.bytes));
}

void ProgressDialog::reject() {
    if (!cancel_->isEnabled()) return;
    cancel_->setEnabled(false);
    file_->setText(QString::fromUtf8(kStoppingText));
    emit stopRequested();
}

}  // namespace namecopy
