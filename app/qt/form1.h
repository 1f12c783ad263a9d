#pragma once
// The one window. Its controls come from form1.ui; a click on Button1, or files
// dropped onto the window, run a batch, and what went wrong is shown once the
// batch is over.

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/batch_session.h"
#include "app/common/progress_view.h"

class QMimeData;

namespace Ui {
class TForm1;
}

namespace namecopy {

class OpenDialog;
class ProgressDialog;

class TForm1 : public QWidget, private BatchFront {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Chooses files in Open1 and copies them; cancelling the dialog does nothing.
    void Button1Click();

    // How long a batch runs before its progress dialog shows.
    void setProgressDelay(std::chrono::milliseconds delay) { progressDelay_ = delay; }
    // How often at most the progress shows the file under way.
    void setProgressInterval(std::chrono::milliseconds interval) {
        session_.SetProgressInterval(interval);
    }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // What the session of batches asks of the window.
    void ShowErrorBox(const std::string& message) override;
    void ShowWarningBox(const BoxText& text) override;
    void AppendLogLines(const std::string& lines) override;
    void ShowProgress(const BatchProgress& progress) override;
    void CloseWindow() override;
    std::string Prefix() override;
    std::string TargetFolder() override;
    void PostTake() override;
    void RunEventsUntil(const std::function<bool()>& finished) override;

    void DropFiles(const QStringList& paths);
    void RenewOpen1();
    void FitOuterSize();
    // The local files of a drag that the window takes, as a copy; none when it does not.
    QStringList AcceptDrag(QDropEvent* event) const;

    const std::unique_ptr<Ui::TForm1> ui_;  // the controls, named as designed
    OpenDialog* Open1 = nullptr;            // a fresh one for every showing
    std::chrono::milliseconds progressDelay_{kProgressDelay};
    // A short progress interval, so that what gathered is taken in small pieces: the
    // log's insertion, not the copying, is the slow part of a batch of many small files,
    // and the last piece is inserted after the batch is over.
    BatchSession session_{*this, std::chrono::milliseconds(5)};
    QPointer<ProgressDialog> progress_;  // of the batch under way
    QSize designedOuterSize_;
    bool outerSizeFitted_ = false;
};

}  // namespace namecopy
