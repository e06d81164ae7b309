/*
 * Passes lame's error output one byte at a time through a small state machine. Escape sequences
 * are parsed and acted on, and a carriage return waits one byte to learn whether a newline
 * follows. Each finished line goes to endLine, which drops the lines of a redrawn display and
 * keeps the last four others. finish ends the open line and returns the kept lines, trimmed and
 * joined by newlines.
 */
#include "core/encode/errortail.h"

#include <QStringList>
#include <algorithm>

namespace duetwave {
namespace {

constexpr std::size_t kTailLineCount = 4;
constexpr qsizetype kMaxTailLineBytes = 1000;
// No message of the encoder's own holds so many blanks in a row; the display's
// padding does.
constexpr qsizetype kPaddingSpaces = 16;

}  // namespace

void ErrorTail::feed(const QByteArray& bytes) {
    for (const char c : bytes) take(c);
}

QString ErrorTail::finish() {
    // A last line left by a bare carriage return is display and is dropped; one ended by no
    // control character at all still counts as said.
    endLine(!pendingCarriageReturn_);
    pendingCarriageReturn_ = false;
    QStringList lines;
    for (const auto& line : lines_) lines << QString::fromLocal8Bit(line).trimmed();
    return lines.join(QLatin1Char('\n'));
}

void ErrorTail::take(char c) {
    // A bare carriage return is known only at the next byte: "\r\n" ends the line as a newline
    // does, while "\r" before anything else ends it as a redraw, which keeps nothing.
    if (pendingCarriageReturn_) {
        pendingCarriageReturn_ = false;
        if (c == '\n') {
            endLine(true);
            return;
        }
        endLine(false);
    }
    switch (escape_) {
        case Escape::Start:
            escape_ = c == '[' ? Escape::ControlSequence : Escape::None;
            return;
        case Escape::ControlSequence:
            if (c >= '0' && c <= '9') {
                // Digits run together into one count, and ';' is skipped, so "3;4" gives 34. The
                // cap of 1000 keeps a long run of digits from overflowing.
                escapeCount_ = std::min(escapeCount_ * 10 + (c - '0'), 1000);
            } else if (c >= 0x40 && c <= 0x7E) {
                endControlSequence(c);
            }
            return;
        case Escape::None:
            break;
    }
    switch (c) {
        case '\x1b':
            escape_ = Escape::Start;
            escapeCount_ = 0;
            break;
        case '\r':
            pendingCarriageReturn_ = true;
            break;
        case '\n':
            endLine(true);
            break;
        default:
            if (current_.size() < kMaxTailLineBytes) current_.append(c);
    }
}

void ErrorTail::endControlSequence(char finalByte) {
    escape_ = Escape::None;
    if (finalByte == 'K' || finalByte == 'J') current_.clear();
    // ESC[A with no count moves up one line, so a count of 0 is taken as 1.
    if (finalByte == 'A') linesToRedraw_ += std::max(escapeCount_, 1);
}

void ErrorTail::endLine(bool atNewline) {
    if (atNewline && linesToRedraw_ > 0) {
        --linesToRedraw_;
    } else if (const QByteArray said = afterPadding(current_);
               atNewline && !said.trimmed().isEmpty()) {
        lines_.push_back(said);
        if (lines_.size() > kTailLineCount) lines_.pop_front();
    }
    current_.clear();
}

QByteArray ErrorTail::afterPadding(const QByteArray& line) {
    const qsizetype padding = line.lastIndexOf(QByteArray(kPaddingSpaces, ' '));
    if (padding < 0) return line;
    qsizetype said = padding;
    while (said < line.size() && line[said] == ' ') ++said;
    return line.mid(said);
}

}  // namespace duetwave
