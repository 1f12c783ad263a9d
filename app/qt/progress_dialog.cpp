#include "app/qt/progress_dialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/qt/message_boxes.h"

namespace namecopy {
namespace {
constexpr int kFileWidth = 360;  // long names are cut in the middle to this width
}

ProgressDialog::ProgressDialog(QWidget* parent)
    : QDialog(parent),
      count_(new QLabel(this)),
      file_(new QLabel(this)),
      bar_(new QProgressBar(this)),
      cancel_(new QPushButton(QStringLiteral("Отмена"), this)) {
    setWindowTitle(ApplicationTitle());
    setWindowModality(Qt::WindowModal);
    file_->setTextFormat(Qt::PlainText);
    file_->setMinimumWidth(kFileWidth);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(cancel_, QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &ProgressDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(count_);
    layout->addWidget(file_);
    layout->addWidget(bar_);
    layout->addWidget(buttons);
}

void ProgressDialog::Show(qsizetype done, qsizetype total, const QString& source) {
    count_->setText(QStringLiteral("Обработано файлов: %1 из %2").arg(done).arg(total));
    file_->setText(
        fontMetrics().elidedText(QFileInfo(source).fileName(), Qt::ElideMiddle, kFileWidth));
    bar_->setRange(0, static_cast<int>(total));
    bar_->setValue(static_cast<int>(done));
}

void ProgressDialog::reject() {
    if (!cancel_->isEnabled()) return;
    cancel_->setEnabled(false);
    file_->setText(QStringLiteral("Останавливаю после текущего файла…"));
    emit stopRequested();
}

}  // namespace namecopy
