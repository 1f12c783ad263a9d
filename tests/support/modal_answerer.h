#pragma once
// Answers the modal dialogs that open while a test drives the window, from the
// event loop that each dialog runs: message boxes by OK, recording what they
// showed; file dialogs by the test's answer. Progress dialogs are left to the
// batch.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <functional>
#include <limits>
#include <vector>

namespace namecopy::testing_support {

struct SeenBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QString details;
    QMessageBox::StandardButtons buttons;
    int width = 0;          // of the box, without the window manager's frame
    bool textFits = false;  // see TextFits()
};

// Whether every run without spaces in the box's text fits the width of its text: the
// box breaks its lines only between such runs and cuts a longer one off at its edge.
inline bool TextFits(const QMessageBox& box) {
    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label) return false;
    const QFontMetrics metrics(label->font());
    for (const QString& line : label->text().split(u'\n'))
        for (const QString& run : line.split(u' '))
            if (metrics.horizontalAdvance(run) > label->contentsRect().width()) return false;
    return true;
}

class ModalAnswerer {
public:
    // By default a file dialog is cancelled.
    std::function<void(QFileDialog&)> answerFileDialog = [](QFileDialog& dialog) {
        dialog.reject();
    };
    // Looks at each message box before it is answered.
    std::function<void(QMessageBox&)> inspectBox;
    std::vector<SeenBox> boxes;
    int fileDialogs = 0;

    ModalAnswerer() {
        // A zero interval: it fires whenever an event loop, a dialog's included, is
        // idle.
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
        timer_.start();
    }

private:
    void Answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back({box->icon(), box->windowTitle(), box->text(), box->detailedText(),
                             box->standardButtons(), box->width(), TextFits(*box)});
            if (inspectBox) inspectBox(*box);
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            if (dialog == answered_) {  // the answer did not close it
                ADD_FAILURE() << "the file dialog refused the answer";
                dialog->reject();
                return;
            }
            ++fileDialogs;
            answered_ = dialog;
            answerFileDialog(*dialog);
            if (!dialog->isVisible()) answered_ = nullptr;
        }
    }

    QTimer timer_;
    QPointer<QFileDialog> answered_;
};

// Chooses files in the dialog as a user types their quoted names into its name
// field.
inline void ChooseFiles(QFileDialog& dialog, const QString& folder, const QStringList& names) {
    auto* nameField = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(nameField, nullptr);
    nameField->setMaxLength(std::numeric_limits<int>::max());
    QStringList quoted;
    for (const QString& name : names) quoted << u'"' + name + u'"';
    dialog.setDirectory(folder);
    // A selection left from an earlier showing would take the place of the typed
    // names.
    for (auto* view : dialog.findChildren<QAbstractItemView*>()) view->clearSelection();
    // Without the completion that follows each keystroke, which takes long on a
    // long text.
    const QSignalBlocker quiet(nameField);
    nameField->setText(quoted.join(u' '));
    static_cast<QDialog&>(dialog).accept();  // as the Open button does
}

}  // namespace namecopy::testing_support
