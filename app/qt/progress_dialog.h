#pragma once
// The dialog of a long batch: files done of the total, the current file with how
// much of it is copied, and a Cancel that stops the batch, within the file under
// way if need be.

#include <QDialog>

#include "app/common/progress_view.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace namecopy {

class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    // Not modal: the window keeps its input away itself (InputBlocker), so that
    // the window system's close of the window still reaches it.
    explicit ProgressDialog(QWidget* parent);

    void Show(const ProgressView& view);

    // Cancel, Escape and the close button ask for the stop; the dialog stays
    // until the batch has stopped, so the window takes no input while it runs.
    void reject() override;

signals:
    void stopRequested();

private:
    QLabel* count_;
    QLabel* file_;
    QProgressBar* files_;  // files done of the total
    QProgressBar* bytes_;  // bytes of the file under way
    QPushButton* cancel_;
};

}  // namespace namecopy
