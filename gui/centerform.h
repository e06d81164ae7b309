// Centres a window, frame included, on the whole screen it is on (not only
// the work area).
#pragma once

class QWidget;

namespace duetwave {

// A window that is still waiting for its frame from the window manager is
// centred again, once, as soon as the frame is known: before that its size is
// the client area's alone, and it would sit low by half a title bar.
void CenterForm(QWidget& window);

}  // namespace duetwave
