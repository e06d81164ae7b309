/*
 * Asks the /proc link for the running executable first, which needs no QCoreApplication.
 */
#include "core/floor/programfolder.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace duetwave {

QString programFolder() {
    const QString running = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!running.isEmpty()) return QFileInfo(running).path();
    // Without /proc only Qt knows the path, and Qt needs an application object; without one the
    // folder is empty.
    if (!QCoreApplication::instance()) return QString();
    const QFileInfo executable(QCoreApplication::applicationFilePath());
    const QString canonical = executable.canonicalPath();
    return canonical.isEmpty() ? executable.absolutePath() : canonical;
}

}  // namespace duetwave
