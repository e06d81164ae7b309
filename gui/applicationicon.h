// The program's icon, on every window and box.
#pragma once

#include <QIcon>
#include <QString>

namespace duetwave {

// The desktop's icon theme's, else the one beside the program.
QIcon applicationIcon(const QString& programFolder);

}  // namespace duetwave
