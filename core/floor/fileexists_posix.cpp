#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/floor/fileexists.h"
#include "core/floor/pathnames.h"

namespace duetwave {
namespace {

// Sockets, devices and broken links are no ordinary files; a dot begins the
// name of a hidden one.
bool isOrdinaryFile(const QFileInfo& info) {
    return info.isFile() && !info.isHidden();
}

// Only '*' and '?' are wildcards: brackets are ordinary characters in the
// names people give their music ("Song [live].mp3").
QRegularExpression wildcardPattern(const QString& pattern) {
    QString expression;
    for (const QChar c : pattern) {
        if (c == QLatin1Char('*')) {
            expression += QStringLiteral("[^/]*");
        } else if (c == QLatin1Char('?')) {
            expression += QStringLiteral("[^/]");
        } else {
            expression += QRegularExpression::escape(QString(c));
        }
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(expression));
}

}  // namespace

QString firstOrdinaryFileName(const QString& pattern) {
    if (pattern.isEmpty()) return {};
    const QString name = nameInPath(pattern);
    const bool hasWildcards = name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
    if (!name.isEmpty() && !hasWildcards) {
        return isOrdinaryFile(QFileInfo(pattern)) ? name : QString();
    }
    const QRegularExpression matcher = wildcardPattern(name.isEmpty() ? QStringLiteral("*") : name);
    const QFileInfoList entries =
        QDir(folderInPath(pattern)).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (isOrdinaryFile(entry) && matcher.match(entry.fileName()).hasMatch()) {
            return entry.fileName();
        }
    }
    return {};
}

bool FileExists(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

}  // namespace duetwave
