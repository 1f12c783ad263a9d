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

private:
    QStringList selected_;  // the list's selection, when the name field cannot hold it
};

}  // namespace namecopy
