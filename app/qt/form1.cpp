#include "app/qt/form1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QScopeGuard>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/qt/input_blocker.h"
#include "app/qt/message_boxes.h"
#include "app/qt/open_dialog.h"
#include "app/qt/progress_dialog.h"
#include "ui_form1.h"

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

// The paths as the batch takes them: UTF-8, with the platform's separators.
std::vector<std::string> NativePaths(const QStringList& paths) {
    std::vector<std::string> native;
    native.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths)
        native.push_back(QDir::toNativeSeparators(path).toStdString());
    return native;
}

// The folders among the paths, in their order. Looked at without Qt's file information,
// which costs several times the look itself, and on several threads: a drop of many
// thousand files would otherwise wait for one look after another before its batch starts.
std::vector<std::string> FoldersAmong(const std::vector<std::string>& paths) {
    constexpr std::size_t kPathsPerThread = 2000, kMostThreads = 8;
    const std::size_t parts = std::clamp<std::size_t>(
        paths.size() / kPathsPerThread, 1,
        std::min<std::size_t>(kMostThreads, std::max(1U, std::thread::hardware_concurrency())));
    std::vector<std::vector<std::string>> found(parts);
    const auto look = [&](std::size_t part) {
        std::error_code unknown;  // what cannot be looked at is left for the batch to refuse
        for (std::size_t i = part * paths.size() / parts; i < (part + 1) * paths.size() / parts;
             ++i)
            if (std::filesystem::is_directory(std::u8string(paths[i].begin(), paths[i].end()),
                                              unknown))
                found[part].push_back(paths[i]);
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t part = 1; part < parts; ++part) helpers.emplace_back(look, part);
        look(0);
    }
    std::vector<std::string> folders;
    for (std::vector<std::string>& part : found)
        folders.insert(folders.end(), std::make_move_iterator(part.begin()),
                       std::make_move_iterator(part.end()));
    return folders;
}

// The controls say that they take no input while they live, to a screen reader too,
// whose actions would otherwise still press the button; the fields keep their texts,
// which a screen reader can set even then. Afterwards the focus comes back to the
// control that had it.
class ControlsOff {
public:
    ControlsOff(QWidget* window, std::initializer_list<QWidget*> controls)
        : focus_(window->focusWidget()), controls_(controls) {
        for (QWidget* control : controls_) {
            control->setEnabled(false);
            if (auto* field = qobject_cast<QLineEdit*>(control))
                QObject::connect(field, &QLineEdit::textChanged, &held_,
                                 [field, text = field->text()] { field->setText(text); });
        }
    }
    ~ControlsOff() {
        for (QWidget* control : controls_) control->setEnabled(true);
        if (QWidget* const focus = focus_.data()) focus->setFocus();
    }
    ControlsOff(const ControlsOff&) = delete;
    ControlsOff& operator=(const ControlsOff&) = delete;

private:
    const QPointer<QWidget> focus_;
    const std::vector<QWidget*> controls_;
    QObject held_;  // the fields' texts are held while it lives
};

// A screen reader reads the window as a frame, not as a filler of some other window.
QAccessibleInterface* FrameOf(const QString& className, QObject* object) {
    if (className != QLatin1String("namecopy::TForm1")) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()) {
    static const bool frameRole = [] {
        QAccessible::installFactory(FrameOf);
        return true;
    }();
    (void)frameRole;
    ui_->setupUi(this);
    designedOuterSize_ = size();
    move(kDesignedPosition);
    RenewOpen1();

    // The designed face where it is installed, the platform's sans face
    // otherwise.
    if (QFontInfo(font()).family().compare(font().family(), Qt::CaseInsensitive) != 0) {
        QFont sans = font();
        sans.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        setFont(sans);
    }
    // The labels' designed widths fit the designed face; another face must not
    // cut them.
    for (QLabel* label : {ui_->Label1, ui_->Label2})
        label->resize(label->size().expandedTo(label->sizeHint()));
#ifndef Q_OS_WIN
    // "c:\" is a folder only on Windows; elsewhere it would turn every copy into
    // a file named "c:\…" in the current folder.
    ui_->Edit2->setText(QDir::homePath() + u'/');
#endif
    ui_->Button1->setFocus();
    connect(ui_->Button1, &QPushButton::clicked, this,
            [this] { session_.HandleEvent([this] { Button1Click(); }); });
}

TForm1::~TForm1() = default;

void TForm1::Button1Click() {
    // Every showing asks for existing files, any number, whatever was set before. Qt's
    // own dialog even where the desktop's platform theme offers its file chooser: the
    // program's choice of thousands, its fresh start and what it does with names that
    // are not UTF-8 are those of Qt's dialog.
    Open1->setOptions(QFileDialog::DontUseNativeDialog);
    Open1->setAcceptMode(QFileDialog::AcceptOpen);
    Open1->setFileMode(QFileDialog::ExistingFiles);
    const bool chosen = Open1->exec() == QDialog::Accepted;
    const QStringList files = chosen ? Open1->ChosenFiles() : QStringList();
    RenewOpen1();
    if (chosen) session_.RunBatch(NativePaths(files));
}

void TForm1::RenewOpen1() {
    // Every showing starts as the first: a dialog kept from the last one comes back
    // with its choice still selected, and after thousands of files each keystroke in
    // its name field selects them all again, for minutes. A fresh dialog opens in the
    // folder of the last choice all the same.
    delete Open1;
    Open1 = new OpenDialog(this);
    Open1->setObjectName(QStringLiteral("Open1"));
}

void TForm1::ShowErrorBox(const std::string& message) { namecopy::ShowErrorBox(this, message); }

void TForm1::ShowWarningBox(const BoxText& text) { namecopy::ShowWarningBox(this, text); }

void TForm1::CloseWindow() { close(); }

std::string TForm1::Prefix() { return ui_->Edit1->text().toStdString(); }

std::string TForm1::TargetFolder() { return ui_->Edit2->text().toStdString(); }

void TForm1::PostTake() {
    QMetaObject::invokeMethod(
        this, [this] { session_.Take(); }, Qt::QueuedConnection);
}

void TForm1::ShowProgress(const BatchProgress& progress) {
    if (ProgressDialog* const dialog = progress_.data())
        dialog->Show(ProgressViewOf(progress, session_.Stopping()));
}

void TForm1::RunEventsUntil(const std::function<bool()>& finished) {
    // The program's lines are not the user's edits to undo: kept on the undo stack they
    // would hold the log a second time and make each insertion cost more. Undo is off
    // for the whole batch, not each piece: turning it off tidies the whole log, which
    // in a long log costs more than the piece.
    QTextDocument* log = ui_->Memo1->document();
    const bool undo = log->isUndoRedoEnabled();
    log->setUndoRedoEnabled(false);
    const auto undoAgain = qScopeGuard([log, undo] { log->setUndoRedoEnabled(undo); });

    // The copying runs on a worker, so that the window repaints during a long
    // file; what the batch reports is taken on the window's thread, in pieces,
    // when the run wakes it.
    ProgressDialog progress(this);
    progress_ = &progress;
    connect(&progress, &ProgressDialog::stopRequested, this, [this] { session_.RequestStop(); });

    // The window repaints and hears the window system's close, but takes no input
    // until the batch is over. Events are processed here directly, not by an event
    // loop of our own: an application-wide exit ends every event loop at once, and
    // the batch must end first.
    const InputBlocker noInput(this);
    const ControlsOff controlsOff(this, {ui_->Button1, ui_->Memo1, ui_->Edit1, ui_->Edit2});
    QObject timing;  // the delay's timer goes with the batch
    if (progressDelay_.count() > 0)
        QTimer::singleShot(progressDelay_, &timing, [&] {
            if (!finished()) progress.show();
        });
    else
        progress.show();
    while (!finished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TForm1::AppendLogLines(const std::string& utf8) {
    // The lines go after what the log holds, typed text included, starting on a
    // line of their own; each ends with a line break, so that an empty line stays
    // a line.
    const QString lines = QString::fromStdString(utf8);
    QTextCursor end(ui_->Memo1->document());
    end.movePosition(QTextCursor::End);
    end.insertText(end.atBlockStart() ? lines : u'\n' + lines);
    ui_->Memo1->setTextCursor(end);  // the caret follows, and the newest line is in view
    ui_->Memo1->ensureCursorVisible();
}

void TForm1::DropFiles(const QStringList& paths) {
    std::vector<std::string> sources = NativePaths(paths);
    const std::vector<std::string> folders = FoldersAmong(sources);
    session_.DropFiles(std::move(sources), folders);
}

QStringList TForm1::AcceptDrag(QDropEvent* event) const {
    // Always a copy: a source that proposes a move would delete the dropped
    // files.
    if (session_.BatchRunning() || !(event->possibleActions() & Qt::CopyAction)) return {};
    QStringList paths = LocalPaths(event->mimeData());
    if (paths.isEmpty()) return {};
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return paths;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) { AcceptDrag(event); }

void TForm1::dragMoveEvent(QDragMoveEvent* event) { AcceptDrag(event); }

void TForm1::dropEvent(QDropEvent* event) {
    QStringList paths = AcceptDrag(event);
    if (paths.isEmpty()) return;
    // Runs once the drop is over, so that the program the files came from is not
    // kept waiting for the batch.
    QMetaObject::invokeMethod(
        this, [this, paths = std::move(paths)] { session_.HandleEvent([&] { DropFiles(paths); }); },
        Qt::QueuedConnection);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A close stops the batch as Cancel does; the window closes once the batch has
    // stopped and its boxes are answered.
    if (!session_.CloseWaitsForBatch()) return;
    event->ignore();
}

bool TForm1::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize: FitOuterSize(); break;
        case QEvent::WindowActivate:
            FitOuterSize();
            // However the window is activated during a batch (a click, the window
            // manager, Alt+Tab), the keyboard goes back to the progress, as it would
            // to a modal dialog.
            if (ProgressDialog* const dialog = progress_.data(); dialog && dialog->isVisible())
                QMetaObject::invokeMethod(
                    dialog,
                    [dialog] {
                        if (dialog->isActiveWindow()) return;
                        dialog->raise();
                        dialog->activateWindow();
                    },
                    Qt::QueuedConnection);
            break;
        default: break;
    }
    return QWidget::event(event);
}

void TForm1::FitOuterSize() {
    // The designed size is the outer one, frame included. Some platforms know the
    // frame only once the window is shown and framed, so the client area is
    // fitted then, once.
    if (outerSizeFitted_ || !isVisible()) return;
    const QSize frame = frameGeometry().size() - size();
    if (frame == QSize(0, 0)) return;
    outerSizeFitted_ = true;
    // The designed place and size where they fit the screen's free room; elsewhere
    // the window is moved, then shrunk, only as far as it takes to lie wholly in it.
    QRect outer(frameGeometry().topLeft(), designedOuterSize_);
    if (const QScreen* const on = screen()) {
        const QRect room = on->availableGeometry();
        outer.moveLeft(
            std::max(room.left(), std::min(outer.left(), room.right() + 1 - outer.width())));
        outer.moveTop(
            std::max(room.top(), std::min(outer.top(), room.bottom() + 1 - outer.height())));
        outer.setWidth(std::min(outer.width(), room.right() + 1 - outer.left()));
        outer.setHeight(std::min(outer.height(), room.bottom() + 1 - outer.top()));
    }
    if (outer.topLeft() != frameGeometry().topLeft()) move(outer.topLeft());
    resize(outer.size() - frame);
}

}  // namespace namecopy
