/*
 * Shows how far a batch has come, in files and in bytes of the current file, and turns the user's
 * wish to cancel into one stop request. Show() redraws everything from the progress it is given.
 * The Cancel button's enabled state doubles as the record that a stop was requested: reject()
 * clears it and Show() reads it.
 */
#include "app/qt/progress_dialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/qt/message_boxes.h"

namespace namecopy {
namespace {
constexpr int kFileWidth = 360;    // long names are cut in the middle to this width
constexpr int kBytesSteps = 1000;  // a bar's range is an int; a file's size may not fit
}  // namespace

// Below 1024 the exact count is shown; above, 1536 bytes give "1,5 КБ". Sizes past the last unit
// stay in that unit.
QString SizeText(std::uint64_t bytes) {
    static const char* const kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
    if (bytes < 1024) return QStringLiteral("%1 байт").arg(bytes);
    double size = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Shown to one decimal: a size that would round to 1024 of a unit is one of the next.
    while (size >= 1024 - 0.05 && unit + 1 < std::size(kUnits)) {
        // 1048570 bytes are 1023.99 of the first unit, so they are divided once more and shown as
        // "1,0 МБ".
        size /= 1024;
        ++unit;
    }
    return QLocale(QLocale::Russian).toString(size, 'f', 1) + u' ' +
           QString::fromUtf8(kUnits[unit]);
}

ProgressDialog::ProgressDialog(QWidget* parent)
    : QDialog(parent),
      count_(new QLabel(this)),
      file_(new QLabel(this)),
      files_(new QProgressBar(this)),
      bytes_(new QProgressBar(this)),
      cancel_(new QPushButton(QStringLiteral("Отмена"), this)) {
    setWindowTitle(ApplicationTitle());
    setWindowModality(Qt::NonModal);
    files_->setObjectName(QStringLiteral("files"));
    bytes_->setObjectName(QStringLiteral("bytes"));
    file_->setTextFormat(Qt::PlainText);
    file_->setMinimumWidth(kFileWidth);
    bytes_->setRange(0, kBytesSteps);
    bytes_->setValue(0);
    bytes_->setFormat(QString());
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(cancel_, QDialogButtonBox::RejectRole);
    // Escape and the dialog's close button reach reject() too, through QDialog.
    connect(buttons, &QDialogButtonBox::rejected, this, &ProgressDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(count_);
    layout->addWidget(files_);
    layout->addWidget(file_);
    layout->addWidget(bytes_);
    layout->addWidget(buttons);
}

void ProgressDialog::Show(const BatchProgress& progress) {
    count_->setText(QStringLiteral("Обработано файлов: %1 из %2")
                        .arg(progress.filesDone)
                        .arg(progress.filesTotal));
    // The range goes first, as setValue() ignores a value outside it.
    files_->setRange(0, static_cast<int>(progress.filesTotal));
    files_->setValue(static_cast<int>(progress.filesDone));
    // The disk notice shows even after a stop request, but a file name no longer replaces the
    // stopping text.
    if (progress.syncing)
        file_->setText(QStringLiteral("Записываю на диск… Не извлекайте его."));
    else if (cancel_->isEnabled())
        file_->setText(
            fontMetrics().elidedText(QFileInfo(QString::fromStdString(progress.source)).fileName(),
                                     Qt::ElideMiddle, kFileWidth));
    // The file's bar stays empty and wordless until its size is known.
    const std::uint64_t total = progress.bytesTotal;
    // Capped so that the bar cannot pass its end: 3 of 4 bytes give step 750, and 5 of 4 give
    // 1000.
    const std::uint64_t done = std::min(progress.bytesDone, total);
    bytes_->setValue(total == 0 ? 0
                                : static_cast<int>(static_cast<double>(done) /
                                                   static_cast<double>(total) * kBytesSteps));
    bytes_->setFormat(total == 0 ? QString()
                                 : QStringLiteral("%1 из %2").arg(SizeText(done), SizeText(total)));
}

// QDialog::reject() is deliberately not called, so the dialog stays open while the batch winds
// down. Disabling the button before the signal makes any further call return at once, so the
// request goes out only once.
void ProgressDialog::reject() {
    if (!cancel_->isEnabled()) return;
    cancel_->setEnabled(false);
    file_->setText(QStringLiteral("Останавливаю…"));
    emit stopRequested();
}

}  // namespace namecopy
