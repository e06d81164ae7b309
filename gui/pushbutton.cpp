#include "gui/pushbutton.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace duetwave {

PushButton::PushButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setMouseTracking(true);
}

void PushButton::mouseMoveEvent(QMouseEvent* event) {
    emit mouseMoved();
    QPushButton::mouseMoveEvent(event);
    // The window behind the button would otherwise take the same move and
    // put its own pointer back at once.
    event->accept();
}

void PushButton::keyPressEvent(QKeyEvent* event) {
    // Outside a dialog Qt's buttons take Space only. A held key clicks once.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (!event->isAutoRepeat()) {
            click();
        }
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

}  // namespace duetwave
