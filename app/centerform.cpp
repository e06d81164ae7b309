/*
 * Moves a window so its frame, borders included, is centred on its screen's full geometry, or the
 * primary screen's when it has none; with no screen at all the window stays put.
 */
#include "app/centerform.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace duetwave {

void CenterForm(QWidget& window) {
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
    // For example, a 1920-wide screen and an 801-wide frame give 559.5, which is placed at 560.
    window.move(static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top)));
}

}  // namespace duetwave
