/*
 * Turns what the core reports into plain lines on standard error, and keeps a one-line progress
 * display redrawn in place with carriage returns. Failures become "FILE: reason", then a hint
 * picked by the failure number. Progress draws only when it was wanted and standard error is a
 * terminal. It remembers the line it drew, to skip repeats and to blank leftover characters.
 * stageBegins must come first, since setValue draws only while mixing and encoderProgress times
 * its estimate from the encoding start.
 */
#include "terminal/terminal.h"

#include <unistd.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <cstdio>

#include "app/base/failure.h"

namespace duetwave::terminal {
namespace {

// Failure numbers without a hint give an empty string, and plainFailure then adds nothing.
QString hintFor(int number) {
    switch (number) {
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

// An empty text stays empty rather than becoming a lone full stop.
QString withFullStop(QString text) {
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('?')) &&
        !text.endsWith(QLatin1Char('!'))) {
        text += QLatin1Char('.');
    }
    return text;
}

// Rounds to whole seconds, with negatives clamped to 0. For example, 3725.4 becomes 3725, shown as
// "1:02:05", and 75 becomes "1:15".
QString clockTime(double seconds) {
    const auto whole = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    const long long hours = whole / 3600;
    const long long minutes = whole / 60 % 60;
    const long long rest = whole % 60;
    return hours > 0 ? QStringLiteral("%1:%2:%3")
                           .arg(hours)
                           .arg(minutes, 2, 10, QLatin1Char('0'))
                           .arg(rest, 2, 10, QLatin1Char('0'))
                     : QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

}  // namespace

// The program's messages break their lines for a box; a terminal takes them
// as one line, each piece a sentence.
void printError(const QString& text) {
    // Built once and reused. A run of "\r\n" counts as a single break, and blank pieces are
    // dropped.
    static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]+"));
    QStringList sentences;
    for (const QString& piece : text.split(lineBreaks, Qt::SkipEmptyParts)) {
        if (const QString sentence = piece.trimmed(); !sentence.isEmpty()) {
            sentences << withFullStop(sentence);
        }
    }
    std::fprintf(stderr, "duetwave-mix: %s\n",
                 sentences.join(QLatin1Char(' ')).toLocal8Bit().constData());
}

QString plainFailure(const FailureReport& report) {
    // A report with a path shows its reason after the path; one without shows its description
    // alone.
    QString line = report.path.isEmpty()
                       ? withFullStop(report.description)
                       : report.path + QStringLiteral(": ") + withFullStop(report.reason);
    if (const QString hint = hintFor(report.number); !hint.isEmpty()) {
        line += QLatin1Char(' ') + hint;
    }
    return line;
}

void Messages::showMessage(const QString& text, MessageStyle, const QString&) {
    if (beforeMessage_) beforeMessage_();
    printError(text);
}

void Messages::showFailure(const FailureReport& report) {
    if (beforeMessage_) beforeMessage_();
    printError(plainFailure(report));
}

// isatty returns 1 only for a terminal, so redirected output never gets carriage-return lines.
Progress::Progress(bool wanted, Clock& clock)
    : enabled_(wanted && ::isatty(STDERR_FILENO) == 1), clock_(clock) {}

void Progress::setValue(int value) {
    checkProgressValue(value);
    // During decoding and encoding the bar's value is ignored, so those lines are not overwritten.
    if (stage_ == Stage::Mixing) {
        draw(QStringLiteral("mixing %1%").arg(value, 3));
    }
}

void Progress::setText(const QString& text) {
    if (text == QLatin1String(kProgressRestText)) endLine();
}

void Progress::stageBegins(Stage stage, const QString& inputPath) {
    // Ends any earlier stage's line first, so each stage starts on a line of its own.
    endLine();
    stage_ = stage;
    switch (stage) {
        case Stage::Decoding:
            draw(QStringLiteral("decoding ") + QFileInfo(inputPath).fileName());
            break;
        case Stage::Mixing:
            draw(QStringLiteral("mixing %1%").arg(0, 3));
            break;
        case Stage::Encoding:
            encodingStartSeconds_ = clock_.secondsNow();
            draw(QStringLiteral("encoding"));
            break;
    }
}

void Progress::encoderProgress(std::int64_t framesDone, std::int64_t framesTotal) {
    if (framesTotal <= 0) return;
    // For example, with 50 of 200 frames done after 10 seconds, this shows 25% and 10 × 150 / 50 =
    // 30 seconds left, printed "0:30". The cap keeps an overshoot at 100%.
    const auto percent =
        static_cast<int>(std::min<std::int64_t>(framesDone * 100 / framesTotal, 100));
    QString line = QStringLiteral("encoding %1%").arg(percent, 3);
    // No estimate before the first frame, which also avoids dividing by zero.
    if (framesDone > 0) {
        const double elapsed = clock_.secondsNow() - encodingStartSeconds_;
        const double left = elapsed * static_cast<double>(framesTotal - framesDone) /
                            static_cast<double>(framesDone);
        line += QStringLiteral(", %1 left").arg(clockTime(left));
    }
    draw(line);
}

void Progress::endLine() {
    // A newline is printed only if a line was drawn. Clearing shown_ makes the next draw print
    // even the same text again.
    if (enabled_ && drawn_) std::fputc('\n', stderr);
    drawn_ = false;
    shown_.clear();
}

void Progress::draw(const QString& line) {
    if (!enabled_ || line == shown_) return;
    // Blanks wipe what a longer line drew before.
    const qsizetype wipe = std::max<qsizetype>(0, shown_.size() - line.size());
    std::fprintf(stderr, "\r%s%s", line.toLocal8Bit().constData(),
                 QByteArray(wipe, ' ').constData());
    // Flushed so that the line, which has no newline, shows at once.
    std::fflush(stderr);
    shown_ = line;
    drawn_ = true;
}

}  // namespace duetwave::terminal
