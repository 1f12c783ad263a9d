#pragma once
// Qt's own open dialog, whose choice reaches the program whole however many files it
// holds.

#include <QFileDialog>
#include <QStringList>

namespace namecopy {

class OpenDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit OpenDialog(QWidget* parent);

    // The full paths of the files chosen, once the dialog was accepted.
    QStringList ChosenFiles() const;

    // Open, Return and a double click.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Shows the busy pointer from a click or key in the dialog's lists until the dialog
    // is idle again.
    class BusyPointer : public QObject {
    public:
        ~BusyPointer() override;

    protected:
        bool eventFilter(QObject* object, QEvent* event) override;

    private:
        void Idle();
        bool busy_ = false;
    };

    QStringList selected_;  // the list's selection, when the name field cannot hold it
    BusyPointer busy_;
};

}  // namespace namecopy
