#include "core/floor/fileexists.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/floor/pathnames.h"

namespace duetwave {

namespace {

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

bool passesPresenceTest(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QString folder = folderInPath(path);
    const QString pattern = nameInPath(path);

    const bool hasWildcards =
        pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?'));
    if (!pattern.isEmpty() && !hasWildcards) {
        return isOrdinaryFile(QFileInfo(path));
    }
    const QRegularExpression matcher =
        wildcardPattern(pattern.isEmpty() ? QStringLiteral("*") : pattern);
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (isOrdinaryFile(entry) && matcher.match(entry.fileName()).hasMatch()) {
            return true;
        }
    }
    return false;
}

}  // namespace duetwave
