// How duetwave-mix presents what the core hands up: one plain line on
// standard error for each message ("duetwave-mix: FILE: what is wrong", and
// what to do where there is something), and a progress line that names each
// stage, drawn only on a terminal. And the files of a terminal: "-" and pipes
// are standard input or a stream, never a file of that name.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>

#include "core/files/filelayer.h"
#include "core/floor/canceltoken.h"
#include "core/floor/eventpump.h"
#include "core/floor/failure.h"
#include "core/pipeline/progressdisplay.h"
#include "core/pipeline/stage.h"

namespace duetwave::terminal {

// Prints "duetwave-mix: TEXT", the text's line breaks as the terminal's.
void printError(const QString& text);

// How a path is named in a message: "-" is standard input or output.
QString shownName(const QString& path);

// A failure in a terminal's words: the file first where there is one, then
// the reason, then a hint where the program has one.
QString plainFailure(const FailureReport& report);

// The progress line: "decoding NAME", "mixing  42%", "encoding  42%, 0:13 left".
// Redrawn only when what it shows changes.
class Progress final : public ProgressDisplay, public ProgressSink {
  public:
    Progress(bool wanted, Clock& clock);
    ~Progress() override { endLine(); }

    // From the merge's bar: its value is the mixing's percentage.
    void setValue(int value) override;
    void setText(const QString&) override {}
    void setMember2(int) override {}

    void stageBegins(Stage stage, const QString& inputPath) override;
    void stageFraction(Stage stage, double fractionDone) override;
    void encoderFrames(std::int64_t framesDone, std::int64_t framesTotal) override;

    // Ends the line, so that what is printed next starts on a line of its own.
    void endLine();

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

// The machine's files as a terminal names them. "-" is standard input; it
// and any other input that is a pipe or a device are read whole into memory
// at their first opening (they cannot be read twice, nor at positions), up
// to a limit. A file named "-" is "./-".
class Files final : public LocalFiles {
  public:
    // cancel: a stop asked for while a stream is read ends the reading.
    explicit Files(const CancelToken* cancel) : cancel_(cancel) {}
    std::unique_ptr<OpenFile> openForReading(const QString& path) override;
    FileIdentity identify(const QString& path) override;

  private:
    std::shared_ptr<const QByteArray> streamBytes(const QString& path);

    const CancelToken* cancel_;
    // What was read of each stream, for the openings after the first.
    std::map<QString, std::shared_ptr<const QByteArray>> streams_;
};

// Whether a path names standard input or output.
inline bool isStandardStream(const QString& path) {
    return path == QLatin1String("-");
}

// A path as the terminal means it: the names of standard input and output
// that the system offers (/dev/stdin, /dev/fd/0, ...) become "-", so that
// they are read and written as the streams they are.
QString asStandardStream(const QString& path, bool isOutput);

// The most a piped input may hold.
inline constexpr std::int64_t kMaxPipedInputBytes = std::int64_t{1} << 30;

}  // namespace duetwave::terminal
