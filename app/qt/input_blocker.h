#pragma once
// Keeps the user's input from a window and its controls while it lives, without
// making another window modal: a modal window would make Qt drop the window
// system's close requests for the window it blocks, and a close during a batch
// must be heard.

#include <QObject>

class QWidget;

namespace namecopy {

class InputBlocker : public QObject {
public:
    // Blocks the mouse, the keyboard, the wheel and touch for `window` and every
    // control in it; other windows, and every other event, pass.
    explicit InputBlocker(QWidget* window);
    ~InputBlocker() override;
    InputBlocker(const InputBlocker&) = delete;
    InputBlocker& operator=(const InputBlocker&) = delete;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    QWidget* window_;
};

}  // namespace namecopy
