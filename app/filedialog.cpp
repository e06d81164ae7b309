/*
 * Converts a bar-separated filter of description and pattern pairs into Qt's name-filter string,
 * one entry per pair joined by double semicolons; a last description without patterns is dropped.
 */
#include "app/filedialog.h"

#include <QStringList>

namespace duetwave {

QString qtNameFilter(const QString& barFilter) {
    const QStringList parts = barFilter.split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // "Wave|*.wav;*.mp3" becomes "Wave (*.wav *.mp3)"; a description that already shows its
        // patterns in brackets stays as it is.
        if (description.contains(QLatin1Char('(')) && description.contains(patterns)) {
            entries << description;
        } else {
            entries << QStringLiteral("%1 (%2)").arg(description, patterns);
        }
    }
    return entries.join(QStringLiteral(";;"));
}

}  // namespace duetwave
