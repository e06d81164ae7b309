#include "ui/pushbutton.h"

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

}  // namespace duetwave
