#pragma once
// The modal dialog of a long batch: files done of the total, the current file,
// and a Cancel that asks the batch to stop before its next file.

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace namecopy {

class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget* parent);

    void Show(qsizetype done, qsizetype total, const QString& source);

    // Cancel, Escape and the close button ask for the stop; the dialog stays
    // until the current file is done, so the window takes no input while the
    // batch still runs.
    void reject() override;

signals:
    void stopRequested();

private:
    QLabel* count_;
    QLabel* file_;
    QProgressBar* bar_;
    QPushButton* cancel_;
};

}  // namespace namecopy
