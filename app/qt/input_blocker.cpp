/*
 * Filters the events of the whole application and swallows user input bound for one window's
 * widgets. The filter is installed on construction and removed on destruction, so the block lasts
 * exactly as long as the object.
 */
#include "app/qt/input_blocker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace namecopy {
namespace {

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease: return true;
        default:
            // Drags are left to the window, which refuses them itself and so tells
            // the program they come from.
            return false;
    }
}

}  // namespace

InputBlocker::InputBlocker(QWidget* window) : window_(window) {
    // The application object must exist by now and still exist when the destructor runs.
    QCoreApplication::instance()->installEventFilter(this);
}

InputBlocker::~InputBlocker() { QCoreApplication::instance()->removeEventFilter(this); }

bool InputBlocker::eventFilter(QObject* object, QEvent* event) {
    if (!object->isWidgetType() || !IsUserInput(event->type())) return false;
    // True stops the event here. A child dialog is its own window(), so it keeps its input even
    // when the blocked window is its parent.
    return static_cast<QWidget*>(object)->window() == window_;
}

}  // namespace namecopy
