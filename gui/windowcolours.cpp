/*
 * Chooses window palettes from the desktop's. When the desktop's window and button text both reach
 * a 4.5 to 1 contrast with white, windows get white backgrounds with the desktop's text colours.
 * Otherwise they keep the desktop palette, and the splash falls back to black on white. A watcher
 * re-applies the colours whenever the desktop palette changes.
 */
#include "gui/windowcolours.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <utility>

namespace duetwave {

namespace {

// Enough for the windows' small bold captions to be read easily.
constexpr double kReadableContrast = 4.5;

// sRGB relative luminance: each channel is linearised, then weighted, so white gives 1 and black
// gives 0.
double relativeLuminance(const QColor& colour) {
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

QPalette whiteWithDesktopText(QPalette desktop) {
    desktop.setColor(QPalette::Window, Qt::white);
    desktop.setColor(QPalette::Button, Qt::white);
    return desktop;
}

// The application, not the widgets, is told when the desktop's palette changes.
class DesktopPaletteWatcher final : public QObject {
  public:
    DesktopPaletteWatcher(QWidget& window, std::function<void()> giveColours)
        : QObject(&window), giveColours_(std::move(giveColours)) {
        // Filtering the application object catches its ApplicationPaletteChange. Because the
        // window is the watcher's parent, the watcher is deleted with it.
        qApp->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
            giveColours_();
        }
        // Returning false lets every event carry on as usual.
        return false;
    }

  private:
    std::function<void()> giveColours_;
};

}  // namespace

double contrastRatio(const QColor& first, const QColor& second) {
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    // For example, black on white is (1 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

bool textReadsOnWhite(const QPalette& desktop) {
    const QColor white(Qt::white);
    return contrastRatio(desktop.color(QPalette::WindowText), white) >= kReadableContrast &&
           contrastRatio(desktop.color(QPalette::ButtonText), white) >= kReadableContrast;
}

void giveWindowColours(QWidget& window) {
    const QPalette desktop = QApplication::palette();
    window.setPalette(textReadsOnWhite(desktop) ? whiteWithDesktopText(desktop) : desktop);
}

void giveSplashColours(QWidget& splash) {
    const QPalette desktop = QApplication::palette();
    // Qt works out black text on a white base from the two whites.
    splash.setPalette(textReadsOnWhite(desktop) ? whiteWithDesktopText(desktop)
                                                : QPalette(Qt::white, Qt::white));
}

void followDesktopPalette(QWidget& window, std::function<void()> giveColours) {
    // The window parents and so owns the watcher, so nothing here keeps the pointer.
    new DesktopPaletteWatcher(window, std::move(giveColours));
}

}  // namespace duetwave
