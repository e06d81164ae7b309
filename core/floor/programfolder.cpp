/*
 * Gives the executable's folder through Qt with links resolved; when resolving fails,
 * canonicalPath is empty and the absolute path is used.
 */
#include "core/floor/programfolder.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace duetwave {

QString programFolder() {
    const QFileInfo executable(QCoreApplication::applicationFilePath());
    const QString canonical = executable.canonicalPath();
    return canonical.isEmpty() ? executable.absolutePath() : canonical;
}

}  // namespace duetwave
