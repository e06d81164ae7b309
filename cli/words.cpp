/*
 * Turns what the core reports into single lines on standard error, each after "duetwave-mix: ".
 * plainFailure puts the shown path and the reason, or else the description, first, each ending in
 * a full stop, then a hint from hintFor. printError flattens messages broken for a box into one
 * line of sentences. Notice lines for skipped damage and clipping are built here and printed
 * unchanged by printNotice, and wrapped breaks help text to a width.
 */
#include "cli/words.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "cli/terminalfiles.h"
#include "core/decoders/decodedinput.h"

namespace duetwave::terminal {
namespace {

// Three passes pick the hint: the failure's kind, then the system error, then the program's
// number; the first match wins, and an empty string means no hint. Example: a report with
// systemError EROFS and number kPermissionDenied gets the read-only disk hint.
QString hintFor(const FailureReport& report) {
    switch (report.kind) {
        case FailureReport::Kind::InputTooLong:
            return QStringLiteral(
                "A WAV file cannot hold it; 'duetwave-mix FIRST SECOND OUTPUT' mixes it without "
                "one.");
        case FailureReport::Kind::UnreadableInput:
            // Only where the input is told to be no audio the program reads:
            // a picture or a video without sound is told what it is instead.
            if (report.number == errnum::kInvalidFileFormat &&
                report.reason == QLatin1String(kNotReadableAudioReason)) {
                return QStringLiteral("See 'duetwave-mix --help' for the formats it reads.");
            }
            // Any other unreadable input goes on to the system and number hints.
            break;
        case FailureReport::Kind::EncoderFailed:
            return {};  // its message says what to do
        default:
            break;
    }
    // The system's reason first: a read-only disk and a closed pipe share
    // their numbers with other causes.
    switch (report.systemError) {
        case EROFS:
            return QStringLiteral("That disk can only be read; choose another place.");
        case EPIPE:
            return QStringLiteral(
                "What it was piped to stopped reading before the end of the mix.");
        case EFBIG:
            return QStringLiteral("The file would be larger than that disk or your limits allow.");
        default:
            break;
    }
    switch (report.number) {
        case errnum::kDeviceIoError:
            return QStringLiteral(
                "The disk or network share that holds it may have failed; copy the file to "
                "another disk and try again.");
        case errnum::kDiskFull:
            return QStringLiteral("Free some space there, or choose another place, and try again.");
        case errnum::kPermissionDenied:
            return QStringLiteral("Check that you may use it, or choose another file.");
        case errnum::kFileNotFound:
        case errnum::kPathNotFound:
            return QStringLiteral("Check the name and try again.");
        default:
            return {};
    }
}

// Example: "file is empty" becomes "file is empty."; "Really?" stays as it is, and an empty text
// stays empty.
QString withFullStop(QString text) {
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('?')) &&
        !text.endsWith(QLatin1Char('!'))) {
        text += QLatin1Char('.');
    }
    return text;
}

}  // namespace

void printError(const QString& text) {
    // The program's messages break their lines for a box; a terminal takes
    // them as one line, each piece a sentence.
    static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]+"));
    QStringList sentences;
    // Runs of line ends split the text; each piece is trimmed and given a full stop. Example:
    // "Cannot read\n  the file" prints as "Cannot read. the file."
    for (const QString& piece : text.split(lineBreaks, Qt::SkipEmptyParts)) {
        if (const QString sentence = piece.trimmed(); !sentence.isEmpty()) {
            sentences << withFullStop(sentence);
        }
    }
    // toLocal8Bit writes the text in the terminal's own encoding, path names included.
    std::fprintf(stderr, "duetwave-mix: %s\n",
                 sentences.join(QLatin1Char(' ')).toLocal8Bit().constData());
}

QString skippedDamageNotice(const QString& path, double atSeconds) {
    // One decimal: 4.94 s shows as "4.9".
    return QStringLiteral("%1: damaged audio skipped at %2 s")
        .arg(shownName(path), QString::number(atSeconds, 'f', 1));
}

void printNotice(const QString& text) {
    std::fprintf(stderr, "duetwave-mix: %s\n", text.toLocal8Bit().constData());
}

QString wrapped(const QString& text, int columns) {
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // A word moves to a new line only when it and its blank would pass columns; a word that
        // alone passes columns still goes on an empty line by itself. Example with columns 10:
        // "aaaa bbbbb c" gives "aaaa bbbbb" (exactly 10), then "c".
        if (!line.isEmpty() && line.size() + 1 + word.size() > columns) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty()) lines << line;
    return lines.join(QLatin1Char('\n'));
}

QString shownName(const QString& path) {
    // As the system writes paths: with "\" on Windows, whichever way it was typed.
    return isStandardStream(path) ? QStringLiteral("standard input")
                                  : QDir::toNativeSeparators(path);
}

QString plainFailure(const FailureReport& report) {
    // Without a path the whole description is shown; with one, only the reason follows the shown
    // name.
    QString line = report.path.isEmpty() ? withFullStop(report.description)
                                         : shownName(report.path) + QStringLiteral(": ") +
                                               withFullStop(report.reason);
    if (const QString hint = hintFor(report); !hint.isEmpty()) {
        line += QLatin1Char(' ') + hint;
    }
    return line;
}

QString clippingNotice(const MixClipping& clipping) {
    // Rounded up to tenths, at least 0.1 dB. Example: lowerByDb 0.23 gives ceil(2.3) = 3, shown as
    // "0.3", and 0.0 gives "0.1".
    const double tenths = std::max(1.0, std::ceil(clipping.lowerByDb() * 10));
    return QStringLiteral(
               "the mix clipped %1 %2 at the 16-bit limits; lower both gains by %3 dB to avoid "
               "it")
        .arg(clipping.clippedValues)
        .arg(clipping.clippedValues == 1 ? QStringLiteral("sample") : QStringLiteral("samples"))
        .arg(QString::number(tenths / 10, 'f', 1));
}

}  // namespace duetwave::terminal
