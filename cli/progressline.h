// The progress line of duetwave-mix: one line on standard error that names
// each stage, drawn only on a terminal, and gone again when the run ends.
#pragma once

#include <QString>
#include <cstdint>

#include "core/floor/eventpump.h"
#include "core/pipeline/progressdisplay.h"
#include "core/pipeline/stage.h"

namespace duetwave::terminal {

// The progress line: "decoding NAME", "mixing  42%", "encoding  42%, 0:13 left",
// each stage drawn over the one before. Redrawn only when what it shows changes.
class Progress final : public ProgressSink {
  public:
    Progress(bool wanted, Clock& clock);
    ~Progress() override { erase(); }

    void stageBegins(Stage stage, const QString& inputPath) override;
    void stageFraction(Stage stage, double fractionDone) override;
    void encoderFrames(std::int64_t framesDone, std::int64_t framesTotal) override;

    // Takes the line away: a run that ends leaves nothing of it, and what is
    // printed next stands where it was.
    void erase();

  private:
    void draw(const QString& line);
    void drawEncoding(double fractionDone);

    bool enabled_;
    Clock& clock_;
    Stage stage_ = Stage::Decoding;
    QString shown_;
    bool drawn_ = false;
    double encodingStartSeconds_ = 0;
};

// The merge's bar on the progress line: its value is the mixing's percentage.
class MixingBar final : public ProgressDisplay {
  public:
    explicit MixingBar(ProgressSink& line) : line_(line) {}
    void setValue(int value) override;
    void setText(const QString&) override {}
    void setMember2(int) override {}

  private:
    ProgressSink& line_;
};

}  // namespace duetwave::terminal
