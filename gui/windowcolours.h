// The windows' colours. Both windows are white, with the desktop's own text
// colours where those can be read on white. Under a desktop whose text is
// light (a dark style) the main window takes the desktop's colours whole, as
// its dialogs and message boxes do, while the splash, a picture with a white
// strip made for its check box, stays white with black text.
#pragma once

#include <functional>

class QColor;
class QPalette;
class QWidget;

namespace duetwave {

// The contrast of two colours as the web's accessibility guidelines measure
// it: from 1 (the same) to 21 (black on white).
double contrastRatio(const QColor& first, const QColor& second);

// Whether the palette's window and button texts can be read on white.
bool textReadsOnWhite(const QPalette& desktop);

void giveWindowColours(QWidget& window);
void giveSplashColours(QWidget& splash);

// Calls giveColours whenever the desktop's palette changes, for as long as
// the window lives: a widget's own colours do not follow the desktop's.
void followDesktopPalette(QWidget& window, std::function<void()> giveColours);

}  // namespace duetwave
