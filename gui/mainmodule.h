// The module "Main": the window utilities start-up uses outside the main
// window itself (the optional skin, the rare visit to the home page, the hand
// cursor file).
#pragma once

#include <QString>

class QCursor;
class QUrl;
class QWidget;

namespace duetwave {

class DesktopServices;
class RandomSource;
class SkinFramework;

namespace Main {

// When program folder + "/x/o.cjs" is there, gives the window and its frames,
// check boxes, radio buttons and labels the button-face colour and applies the
// skin through skinFramework; otherwise changes nothing.
void ApplySkin(QWidget& window, SkinFramework& skinFramework, const QString& programFolder);

// Opens the maker's home page on about one call in a hundred (when
// floor(r * 100) + 1 is 7), without waiting and ignoring the result.
void OpenHomePageAtRandom(RandomSource& random, DesktopServices& desktop, const QUrl& homePage);

// Loads a Windows cursor file (such as "HAND-M.CUR") with its hotspot.
// Throws RuntimeFailure when the file is no picture.
QCursor LoadCursorFile(const QString& path);

}  // namespace Main
}  // namespace duetwave
