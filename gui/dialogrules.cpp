/*
 * Turns a filter written as description|pattern pairs into Qt's ';;'-separated form, and that form
 * in turn into case-blind patterns for desktop dialogs or into description and pattern pairs for
 * Windows' dialogs; both of these read an entry's patterns from its last brackets. The folder
 * functions compare folders by canonical path, so a link or a '..' that leads into the program
 * folder still counts as the program folder. Nothing here reads or writes settings: the caller
 * passes the remembered folder in and stores what folderToRemember returns.
 */
#include "gui/dialogrules.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

namespace duetwave {

namespace {

// "*.mp3" becomes "*.[mM][pP]3": each letter stands for both of its cases,
// inside a set of the pattern's own ("[ch]" becomes "[cChH]") as well.
QString caseBlindPattern(const QString& pattern) {
    QString blind;
    bool inSet = false;
    for (const QChar c : pattern) {
        const QChar lower = c.toLower();
        const QChar upper = c.toUpper();
        // Only caseless characters, such as '*', digits and brackets, are copied as they are, and
        // only they can open or close a set.
        if (lower == upper) {
            blind += c;
            if (c == QLatin1Char('[')) {
                inSet = true;
            } else if (c == QLatin1Char(']')) {
                inSet = false;
            }
        } else if (inSet) {
            blind += lower;
            blind += upper;
        } else {
            blind += QLatin1Char('[') + lower + upper + QLatin1Char(']');
        }
    }
    return blind;
}

QRegularExpressionMatch lastBracketsOf(const QString& entry) {
    // Takes the last bracketed group, followed by nothing but whitespace: in "MP3 (*.mp3)
    // (*.[mM][pP]3)" it is the second one. Square brackets may appear inside it.
    static const QRegularExpression lastBrackets(QStringLiteral("\\(([^()]*)\\)\\s*$"));
    return lastBrackets.match(entry);
}

QString existingFolder(const QString& path) {
    const QFileInfo info(path);
    // Empty for a file, a missing path or empty text.
    return info.isDir() ? QDir::cleanPath(info.absoluteFilePath()) : QString();
}

QString canonical(const QString& path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // A path that does not exist has no canonical form and is only cleaned, then compared as text.
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

bool isTheProgramFolder(const QString& folder, const QString& programFolder) {
    return !programFolder.isEmpty() && canonical(folder) == canonical(programFolder);
}

bool liesInTheProgramFolder(const QString& folder, const QString& programFolder) {
    if (programFolder.isEmpty()) {
        return false;
    }
    const QString inside = canonical(folder);
    const QString program = canonical(programFolder);
    // The '/' keeps a sibling such as "/opt/duet2" from counting as inside "/opt/duet".
    return inside == program || inside.startsWith(program + QLatin1Char('/'));
}

}  // namespace

QString qtNameFilter(const QString& barFilter) {
    const QStringList parts = barFilter.split(QLatin1Char('|'));
    QStringList entries;
    // Parts go in pairs; a last description without patterns is dropped, so "A|*.a|B" gives only
    // "A (*.a)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // Kept as it is when the description already holds the patterns as text: "MP3 Files
        // (*.mp3)" with "*.mp3".
        if (description.contains(QLatin1Char('(')) && description.contains(patterns)) {
            entries << description;
        } else {
            entries << QStringLiteral("%1 (%2)").arg(description, patterns);
        }
    }
    return entries.join(QStringLiteral(";;"));
}

QString caseBlindNameFilter(const QString& qtFilter) {
    QStringList entries;
    for (const QString& entry : qtFilter.split(QStringLiteral(";;"))) {
        const QRegularExpressionMatch match = lastBracketsOf(entry);
        // An entry without brackets has no patterns to change and passes through as it is.
        if (!match.hasMatch()) {
            entries << entry;
            continue;
        }
        QStringList patterns;
        for (const QString& pattern :
             match.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            patterns << caseBlindPattern(pattern);
        }
        entries << QStringLiteral("%1 (%2)").arg(entry.trimmed(), patterns.join(QLatin1Char(' ')));
    }
    return entries.join(QStringLiteral(";;"));
}

QList<WindowsFilterEntry> windowsFilterEntries(const QString& qtFilter) {
    QList<WindowsFilterEntry> entries;
    // Empty entries are skipped, so an empty filter gives an empty list.
    for (const QString& entry : qtFilter.split(QStringLiteral(";;"), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = lastBracketsOf(entry);
        const QString patterns = match.hasMatch() ? match.captured(1) : entry;
        entries.append(
            {entry.trimmed(),
             patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(';'))});
    }
    return entries;
}

QString dialogStartFolder(const QString& pathInBox, const QString& lastChosenFolder,
                          const QString& programFolder) {
    // A relative path would be taken against the current folder: the program's.
    if (QDir::isAbsolutePath(pathInBox)) {
        QString folder = existingFolder(pathInBox);
        if (folder.isEmpty()) {
            // A file, or a name not yet made, gives its parent: "/music/new.mp3" opens in "/music"
            // when that exists.
            folder = existingFolder(QFileInfo(pathInBox).path());
        }
        // Only the program folder itself is refused here, so a folder inside it typed in the box
        // is still used; a remembered folder is refused anywhere within it.
        if (!folder.isEmpty() && !isTheProgramFolder(folder, programFolder)) {
            return folder;
        }
    }
    if (QDir::isAbsolutePath(lastChosenFolder)) {
        const QString folder = existingFolder(lastChosenFolder);
        if (!folder.isEmpty() && !liesInTheProgramFolder(folder, programFolder)) {
            return folder;
        }
    }
    const QString music =
        existingFolder(QStandardPaths::writableLocation(QStandardPaths::MusicLocation));
    // The Music location may be unknown or missing, so home is the last resort.
    return music.isEmpty() ? QDir::homePath() : music;
}

QString folderToRemember(const QString& chosenPath, const QString& programFolder) {
    // A cancelled dialog gives empty text, which is not absolute and so leaves the remembered
    // folder alone.
    if (!QDir::isAbsolutePath(chosenPath)) {
        return {};
    }
    const QString folder = existingFolder(QFileInfo(chosenPath).path());
    if (folder.isEmpty() || liesInTheProgramFolder(folder, programFolder)) {
        return {};
    }
    return folder;
}

}  // namespace duetwave
