// Centres a window on the whole screen it is on (not only the work area).
#pragma once

class QWidget;

namespace duetwave {

void CenterForm(QWidget& window);

}  // namespace duetwave
