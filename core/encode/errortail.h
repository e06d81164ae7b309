// The last few lines a program wrote to its error output, without the
// progress display it may have drawn there.
#pragma once

#include <QByteArray>
#include <QString>
#include <deque>

namespace duetwave {

// The last few lines a program wrote to its error output. lame draws its
// progress display there too, redrawing it in place with bare carriage returns
// and terminal control sequences; such lines say nothing once the program has
// ended and are dropped. Its own complaint may follow the display on the same
// line, after an erase sequence, and is kept.
class ErrorTail {
  public:
    void feed(const QByteArray& bytes);
    QString finish();

  private:
    void take(char c);
    // Erasing the line discards what the display drew on it; moving the cursor
    // up means the next lines written are the display drawn again.
    void endControlSequence(char finalByte);
    void endLine(bool atNewline);
    // Where the terminal cannot erase a line (TERM unset or "dumb"), the
    // display blanks it out with spaces to its width instead, and what the
    // program says next follows on the same line: only that is kept.
    static QByteArray afterPadding(const QByteArray& line);

    enum class Escape { None, Start, ControlSequence };

    std::deque<QByteArray> lines_;
    QByteArray current_;
    int linesToRedraw_ = 0;
    int escapeCount_ = 0;
    bool pendingCarriageReturn_ = false;
    Escape escape_ = Escape::None;
};

}  // namespace duetwave
