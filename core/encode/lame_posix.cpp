#include "core/encode/lame.h"

namespace duetwave {

QString encoderFileName() {
    return QStringLiteral("lame");
}

// A path that begins with a dash would be read as a switch; "./" keeps it the
// same file.
QString encoderFileArgument(const QString& path) {
    return path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path;
}

}  // namespace duetwave
