/*
 * Draws a one-line progress display on standard error, each update starting with a carriage return
 * so it overwrites the last, and drives it from the pipeline's stage events. Progress keeps the
 * current stage, the text last drawn and the time encoding began. stageBegins draws each stage's
 * opening text, and stageFraction and encoderFrames feed it percentages. MixingBar passes the
 * merge bar's value on as the mixing stage's fraction, which is drawn only while the stage is
 * still Mixing. The destructor erases the line, so later output starts at its first column.
 */
#include "cli/progressline.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/terminalsystem.h"
#include "cli/words.h"

namespace duetwave::terminal {
namespace {

// Rounds to whole seconds, with negatives counted as zero, and shows M:SS, or H:MM:SS from one
// hour on. For example, 3725.4 rounds to 3725: hours 1, minutes 62 % 60 = 2, rest 5, giving
// "1:02:05".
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

// Drawing stays off unless it was asked for and isTerminal reports true for standard error; draw
// and erase both check this.
Progress::Progress(bool wanted, Clock& clock)
    : enabled_(wanted && isTerminal(STDERR_FILENO)), clock_(clock) {}

void MixingBar::setValue(int value) {
    checkProgressValue(value);
    // A value of 42 becomes the fraction 0.42, which stageFraction turns back into "mixing  42%".
    line_.stageFraction(Stage::Mixing, value / 100.0);
}

void Progress::stageBegins(Stage stage, const QString& inputPath) {
    stage_ = stage;
    switch (stage) {
        case Stage::Decoding:
            draw(QStringLiteral("decoding ") + QFileInfo(shownName(inputPath)).fileName());
            break;
        case Stage::MatchingFormats:
            draw(QStringLiteral("matching formats"));
            break;
        case Stage::Mixing:
            // A field width of 3 right-aligns the number, so "mixing   0%" is as long as the later
            // percentages below 100.
            draw(QStringLiteral("mixing %1%").arg(0, 3));
            break;
        case Stage::Encoding:
            // The encoding start is kept for drawEncoding's estimate of the time left.
            encodingStartSeconds_ = clock_.secondsNow();
            draw(QStringLiteral("encoding"));
            break;
    }
}

void Progress::stageFraction(Stage stage, double fractionDone) {
    if (stage == Stage::Encoding) drawEncoding(fractionDone);
    // A mixing fraction that arrives after another stage has begun is dropped, so it cannot
    // overwrite that stage's line.
    if (stage == Stage::Mixing && stage_ == Stage::Mixing) {
        draw(
            QStringLiteral("mixing %1%").arg(static_cast<int>(std::lround(fractionDone * 100)), 3));
    }
}

void Progress::encoderFrames(std::int64_t framesDone, std::int64_t framesTotal) {
    // A total of zero or less gives no fraction, which also avoids dividing by zero.
    if (framesTotal > 0) {
        drawEncoding(static_cast<double>(framesDone) / static_cast<double>(framesTotal));
    }
}

void Progress::drawEncoding(double fractionDone) {
    const double done = std::clamp(fractionDone, 0.0, 1.0);
    // The percentage is truncated, not rounded, so 0.996 shows "99%".
    QString line = QStringLiteral("encoding %1%").arg(static_cast<int>(done * 100), 3);
    if (done > 0) {
        const double elapsed = clock_.secondsNow() - encodingStartSeconds_;
        // Extrapolates from the elapsed rate: after 20 s at 0.25 done, 20 × 0.75 / 0.25 = 60 s,
        // shown as "1:00 left".
        line += QStringLiteral(", %1 left").arg(clockTime(elapsed * (1 - done) / done));
    }
    draw(line);
}

void Progress::erase() {
    if (enabled_ && drawn_) {
        // Blanks as wide as the last line, between two carriage returns, leave an empty line with
        // the cursor at its start.
        std::fprintf(stderr, "\r%s\r", QByteArray(shown_.size(), ' ').constData());
        std::fflush(stderr);
    }
    drawn_ = false;
    shown_.clear();
}

void Progress::draw(const QString& line) {
    // Identical text is not rewritten, so repeated updates with the same percentage cost no
    // output.
    if (!enabled_ || line == shown_) return;
    // Blanks wipe what a longer line drew before.
    const qsizetype wipe = std::max<qsizetype>(0, shown_.size() - line.size());
    std::fprintf(stderr, "\r%s%s", line.toLocal8Bit().constData(),
                 QByteArray(wipe, ' ').constData());
    std::fflush(stderr);
    // Remembered for the next call's duplicate check and wipe width.
    shown_ = line;
    drawn_ = true;
}

}  // namespace duetwave::terminal
