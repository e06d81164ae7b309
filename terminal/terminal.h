// How duetwave-mix presents what the core hands up: one plain line on
// standard error for each message ("duetwave-mix: FILE: what is wrong", and
// what to do where there is something), and a progress line that names each
// stage, drawn only on a terminal.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "app/base/eventpump.h"
#include "app/base/messages.h"
#include "mixing/mixingjob.h"
#include "mixing/progressdisplay.h"

namespace duetwave::terminal {

// Prints "duetwave-mix: TEXT", the text's line breaks as the terminal's.
void printError(const QString& text);

// A failure in a terminal's words: the file first where there is one, then
// the reason, then a hint where the program has one.
QString plainFailure(const FailureReport& report);

class Messages final : public MessageSink {
  public:
    // beforeMessage: run first, so that a message never lands on the progress line.
    explicit Messages(std::function<void()> beforeMessage)
        : beforeMessage_(std::move(beforeMessage)) {}
    void showMessage(const QString& text, MessageStyle style, const QString& caption) override;
    void showFailure(const FailureReport& report) override;

  private:
    std::function<void()> beforeMessage_;
};

// The progress line: "decoding NAME", "mixing  42%", "encoding  42%, 0:13 left".
// Redrawn only when what it shows changes.
class Progress final : public ProgressDisplay, public StageObserver {
  public:
    Progress(bool wanted, Clock& clock);
    ~Progress() override { endLine(); }

    // From the job's bar: its value is the mixing's percentage; its resting
    // text ends the line.
    void setValue(int value) override;
    void setText(const QString& text) override;
    void setMember2(int) override {}

    void stageBegins(Stage stage, const QString& inputPath) override;
    void encoderProgress(std::int64_t framesDone, std::int64_t framesTotal) override;

    // Ends the line, so that what is printed next starts on a line of its own.
    void endLine();

  private:
    void draw(const QString& line);

    bool enabled_;
    Clock& clock_;
    Stage stage_ = Stage::Decoding;
    QString shown_;
    bool drawn_ = false;
    double encodingStartSeconds_ = 0;
};

}  // namespace duetwave::terminal
