/*
 * Takes the theme's icon named duetwave, falling back to the duetwave.png file when the theme has
 * none.
 */
#include "gui/applicationicon.h"

#include "core/floor/programfolder.h"

namespace duetwave {

QIcon applicationIcon(const QString& programFolder) {
    return QIcon::fromTheme(QStringLiteral("duetwave"),
                            QIcon(inFolder(programFolder, QStringLiteral("duetwave.png"))));
}

}  // namespace duetwave
