#include "core/floor/windowspaths.h"

#include <QRegularExpression>

namespace duetwave::windowspaths {
namespace {

// Windows' limit on a path without the mark, less the room it wants for a
// name of 8.3 in a folder made there.
constexpr qsizetype kUnmarkedLimit = 260 - 12;

const QLatin1String kLongMark("\\\\?\\");
const QLatin1String kLongShareMark("\\\\?\\UNC\\");
const QLatin1String kDeviceMark("\\\\.\\");

QString withBackslashes(QString path) {
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

}  // namespace

bool isDeviceName(const QString& path) {
    const QString native = withBackslashes(path);
    if (native.startsWith(kDeviceMark)) return true;
    if (native.startsWith(kLongMark)) return false;
    // Reserved in every folder and with any extension; trailing blanks and
    // dots do not make them a file.
    static const QRegularExpression reserved(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9]|CONIN\\$|CONOUT\\$)[ .]*(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QString name = native.mid(native.lastIndexOf(QLatin1Char('\\')) + 1);
    return reserved.match(name).hasMatch();
}

QString markedWhenLong(const QString& nativeAbsolute) {
    if (nativeAbsolute.size() < kUnmarkedLimit || nativeAbsolute.startsWith(kLongMark) ||
        nativeAbsolute.startsWith(kDeviceMark)) {
        return nativeAbsolute;
    }
    if (nativeAbsolute.startsWith(QLatin1String("\\\\"))) {
        return kLongShareMark + nativeAbsolute.mid(2);
    }
    return kLongMark + nativeAbsolute;
}

QString unmarked(const QString& native) {
    QString path = native;
    if (path.startsWith(kLongShareMark)) {
        path = QStringLiteral("\\\\") + path.mid(kLongShareMark.size());
    } else if (path.startsWith(kLongMark)) {
        path = path.mid(kLongMark.size());
    }
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

}  // namespace duetwave::windowspaths
