#include "gui/centerform.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace duetwave {

namespace {

constexpr char kWatcherName[] = "duetwave-centre-once-framed";

void centreAsItStands(QWidget& window) {
    const QScreen* screen = window.screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    const QRect whole = screen->geometry();
    const QRect frame = window.frameGeometry();
    // Halves are kept exact and only the final position is rounded.
    const double left = whole.x() + (whole.width() - frame.width()) / 2.0;
    const double top = whole.y() + (whole.height() - frame.height()) / 2.0;
    window.move(static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top)));
}

bool frameIsKnown(const QWidget& window) {
    return window.frameGeometry() != window.geometry();
}

// Stays on the window until the window manager has framed it, centres it
// then and goes. The frame shows first in the move that the window manager
// makes when it places the frame; a window manager that leaves the client
// where it was still activates or exposes it.
class CentreOnceFramed final : public QObject {
  public:
    explicit CentreOnceFramed(QWidget& window) : QObject(&window), window_(window) {
        setObjectName(QString::fromLatin1(kWatcherName));
        window.installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched == &window_ &&
            (type == QEvent::Move || type == QEvent::WindowActivate || type == QEvent::Paint) &&
            frameIsKnown(window_)) {
            window_.removeEventFilter(this);
            centreAsItStands(window_);
            deleteLater();
        }
        return false;
    }

  private:
    QWidget& window_;
};

}  // namespace

void CenterForm(QWidget& window) {
    centreAsItStands(window);
    const bool wantsFrame = !window.windowFlags().testFlag(Qt::FramelessWindowHint);
    if (wantsFrame && !frameIsKnown(window) &&
        window.findChild<QObject*>(QString::fromLatin1(kWatcherName), Qt::FindDirectChildrenOnly) ==
            nullptr) {
        new CentreOnceFramed(window);
    }
}

}  // namespace duetwave
