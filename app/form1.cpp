#include "app/form1.h"

#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMimeData>
#include <QScopedValueRollback>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/progress_dialog.h"
#include "app/message_boxes.h"
#include "app/messages.h"
#include "batch/copy_batch.h"

namespace namecopy {
namespace {

// Designer keeps no position for a top-level form.
constexpr QPoint kDesignedPosition{192, 107};

// The local files of a drag, or nothing when it carries anything else.
QStringList LocalPaths(const QMimeData* data) {
    QStringList paths;
    if (!data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) return {};
        paths << url.toLocalFile();
    }
    return paths;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), Open1(new QFileDialog(this)) {
    setupUi(this);
    designedOuterSize_ = size();
    move(kDesignedPosition);
    Open1->setObjectName(QStringLiteral("Open1"));

    // The designed face where it is installed, the platform's sans face otherwise.
    if (QFontInfo(font()).family().compare(font().family(), Qt::CaseInsensitive) != 0) {
        QFont sans = font();
        sans.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        setFont(sans);
    }
    // The labels' designed widths fit the designed face; another face must not cut them.
    for (QLabel* label : {Label1, Label2})
        label->resize(label->size().expandedTo(label->sizeHint()));
#ifndef Q_OS_WIN
    // "c:\" is a folder only on Windows; elsewhere it would turn every copy into a file
    // named "c:\…" in the current folder.
    Edit2->setText(QDir::homePath() + u'/');
#endif
    Button1->setFocus();
    connect(Button1, &QPushButton::clicked, this,
            [this] { HandleEvent([this] { Button1Click(); }); });
}

void TForm1::Button1Click() {
    // Every showing asks for existing files, any number, whatever was set before.
    Open1->setOptions({});
    Open1->setAcceptMode(QFileDialog::AcceptOpen);
    Open1->setFileMode(QFileDialog::ExistingFiles);
    if (Open1->exec() != QDialog::Accepted) return;
    RunBatch(Open1->selectedFiles());
}

void TForm1::HandleEvent(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowErrorBox(this, QString::fromUtf8(error.what()));
    }
    if (!failedCopies_.empty())
        ShowWarningBox(this, FailedCopiesText(std::exchange(failedCopies_, {})));
    if (std::exchange(closeAfterBatch_, false)) close();
}

void TForm1::RunBatch(const QStringList& paths) {
    std::vector<std::string> sources;
    for (const QString& path : paths)
        sources.push_back(QDir::toNativeSeparators(path).toStdString());
    const std::string prefix = Edit1->text().toStdString();
    const std::string folder = Edit2->text().toStdString();
    const QScopedValueRollback running(batchRunning_, true);

    // The copying runs on a worker, so that the window repaints during a long file; what
    // the batch reports comes back to the window's thread in the order it was reported.
    ProgressDialog progress(this);
    std::atomic<bool> stop = false;
    connect(&progress, &ProgressDialog::stopRequested, this, [&stop] { stop = true; });
    BatchEvents events;
    // Lines gather here until the window's thread takes all there are in one insertion:
    // inserting them one by one would make the log, not the copying, the slow part of a
    // batch of many small files.
    struct {
        std::mutex mutex;
        QString lines;
        bool taking = false;
    } pending;
    events.appendLine = [this, &pending](const std::string& line) {
        const std::lock_guard lock(pending.mutex);
        pending.lines += QString::fromStdString(line) + u'\n';
        if (std::exchange(pending.taking, true)) return;
        QMetaObject::invokeMethod(this, [this, &pending] {
            QString lines;
            {
                const std::lock_guard lock(pending.mutex);
                lines = std::exchange(pending.lines, {});
                pending.taking = false;
            }
            AppendLogLines(lines);
        });
    };
    events.copyFailed = [this](const CopyFailure& failure) {
        QMetaObject::invokeMethod(this, [this, failure] { failedCopies_.push_back(failure); });
    };
    // The worker waits until the file is shown, so that every line before it is in the log
    // and a stop asked for while it is shown holds from the next file on. It shows a file
    // no more often than the progress interval: between two, the lines of many small
    // files gather and go into the log at once.
    std::chrono::steady_clock::time_point lastShown;  // the worker's own
    events.progress = [&progress, &lastShown, interval = progressInterval_](
                          const BatchProgress& where) {
        if (where.bytesDone != 0) return;
        const std::size_t done = where.filesDone, total = where.filesTotal;
        const std::string& source = where.source;
        const auto now = std::chrono::steady_clock::now();
        if (done != 0 && now - lastShown < interval) return;
        lastShown = now;
        QMetaObject::invokeMethod(
            &progress,
            [&progress, done, total, source = QString::fromStdString(source)] {
                progress.Show(static_cast<qsizetype>(done), static_cast<qsizetype>(total), source);
            },
            Qt::BlockingQueuedConnection);
    };
    events.stopRequested = [&stop] { return stop.load(); };

    QObject receiver;  // of what the worker and the timer hand to this thread
    bool finished = false;
    bool showProgress = false;
    std::exception_ptr error;
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            CopyBatch(sources, prefix, folder, events);
        } catch (...) {
            error = std::current_exception();
        }
        // Queued behind the batch's last line.
        QMetaObject::invokeMethod(&receiver, [&] { finished = true; });
    }));
    worker->start();
    // Until the progress dialog shows, the window repaints but takes no input. Events are
    // processed here directly, not by an event loop of our own: an application-wide exit
    // ends every event loop at once, and the batch must end first.
    const auto processEventsUntil = [](const auto& done, QEventLoop::ProcessEventsFlags flags) {
        while (!done()) QCoreApplication::processEvents(flags | QEventLoop::WaitForMoreEvents);
    };
    if (progressDelay_.count() > 0) {
        QTimer::singleShot(progressDelay_, &receiver, [&] { showProgress = true; });
        processEventsUntil([&] { return finished || showProgress; },
                           QEventLoop::ExcludeUserInputEvents);
    }
    if (!finished) {
        progress.open();
        processEventsUntil([&] { return finished; }, QEventLoop::AllEvents);
    }
    worker->wait();
    if (error) std::rethrow_exception(error);
}

void TForm1::AppendLogLines(const QString& lines) {
    // The lines go after what the log holds, typed text included, starting on a line of
    // their own; each ends with a line break, so that an empty line stays a line.
    QTextCursor end(Memo1->document());
    end.movePosition(QTextCursor::End);
    end.insertText(end.atBlockStart() ? lines : u'\n' + lines);
    Memo1->setTextCursor(end);  // the caret follows, and the newest line is in view
    Memo1->ensureCursorVisible();
}

void TForm1::DropFiles(const QStringList& paths) {
    QStringList folders;
    for (const QString& path : paths)
        if (QFileInfo(path).isDir()) folders << QDir::toNativeSeparators(path);
    if (!folders.isEmpty()) return ShowWarningBox(this, FoldersRefusedText(folders));
    RunBatch(paths);
}

bool TForm1::AcceptDrag(QDropEvent* event) const {
    // Always a copy: a source that proposes a move would delete the dropped files.
    if (batchRunning_ || !(event->possibleActions() & Qt::CopyAction) ||
        LocalPaths(event->mimeData()).isEmpty())
        return false;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    AcceptDrag(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    AcceptDrag(event);
}

void TForm1::dropEvent(QDropEvent* event) {
    if (!AcceptDrag(event)) return;
    // Runs once the drop is over, so that the program the files came from is not kept
    // waiting for the batch.
    QMetaObject::invokeMethod(
        this,
        [this, paths = LocalPaths(event->mimeData())] { HandleEvent([&] { DropFiles(paths); }); },
        Qt::QueuedConnection);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The batch ends first; the window closes then, once its boxes are answered.
    if (!batchRunning_) return;
    closeAfterBatch_ = true;
    event->ignore();
}

bool TForm1::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate: FitOuterSize(); break;
        default: break;
    }
    return QWidget::event(event);
}

void TForm1::FitOuterSize() {
    // The designed size is the outer one, frame included. Some platforms know the frame
    // only once the window is shown and framed, so the client area is fitted then, once.
    if (outerSizeFitted_ || !isVisible()) return;
    const QSize frame = frameGeometry().size() - size();
    if (frame == QSize(0, 0)) return;
    outerSizeFitted_ = true;
    resize(designedOuterSize_ - frame);
}

}  // namespace namecopy
