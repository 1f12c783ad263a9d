#include "app/qt/open_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace namecopy {

OpenDialog::OpenDialog(QWidget* parent) : QFileDialog(parent) {}

void OpenDialog::showEvent(QShowEvent* event) {
    // A selection in a large folder keeps the dialog busy for seconds: for each file
    // selected it looks the file up among all the folder's (Ctrl+A among 50,000 files,
    // over six seconds here). The pointer says that it is at work meanwhile.
    for (QAbstractItemView* list : findChildren<QAbstractItemView*>()) {
        list->installEventFilter(&busy_);
        list->viewport()->installEventFilter(&busy_);
    }
    QFileDialog::showEvent(event);
}

OpenDialog::BusyPointer::~BusyPointer() { Idle(); }

bool OpenDialog::BusyPointer::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (!busy_) {
                busy_ = true;
                QApplication::setOverrideCursor(Qt::WaitCursor);
                QTimer::singleShot(0, this, [this] { Idle(); });  // once the event is handled
            }
            break;
        default: break;
    }
    return false;
}

void OpenDialog::BusyPointer::Idle() {
    if (!std::exchange(busy_, false)) return;
    QApplication::restoreOverrideCursor();
}

QStringList OpenDialog::ChosenFiles() const {
    return selected_.isEmpty() ? selectedFiles() : selected_;
}

void OpenDialog::accept() {
    // The dialog writes the names selected in its list into its name field, each in
    // quotes, and reads its choice back from there; but the field holds only so many
    // characters. A choice of thousands is cut off there: the last name is cut, or is
    // empty and so names the folder itself, which the dialog then merely opens again.
    // A field that is full therefore does not say what was chosen, and the list's
    // selection does.
    selected_.clear();
    const auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const auto* list = findChild<QListView*>(QStringLiteral("listView"));
    if (field && list && list->selectionModel() && field->text().size() >= field->maxLength()) {
        QModelIndexList rows = list->selectionModel()->selectedRows();
        // In the order the list shows them, each once.
        std::sort(rows.begin(), rows.end(),
                  [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        const auto* files = qobject_cast<const QFileSystemModel*>(list->model());
        QSet<QString> seen;
        for (const QModelIndex& row : rows) {
            if (row.parent() != list->rootIndex()) continue;  // not in the folder shown
            const QString path = row.data(QFileSystemModel::FilePathRole).toString();
            const bool folder = files ? files->isDir(row) : QFileInfo(path).isDir();
            if (!folder && !seen.contains(path)) {
                seen.insert(path);
                selected_ << path;
            }
        }
        if (!selected_.isEmpty()) {
            QDialog::accept();
            return;
        }
    }
    QFileDialog::accept();
}

}  // namespace namecopy
