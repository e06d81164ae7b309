// Running the external MP3 encoder on the merged WAV file and waiting for it,
// while the window system goes on handling events.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "core/files/filelayer.h"
#include "core/floor/canceltoken.h"
#include "core/floor/eventpump.h"
#include "core/pipeline/pcmstream.h"

namespace duetwave {

struct ShellResult {
    enum class Status { Finished, StartFailed, Crashed, Cancelled };
    Status status = Status::Finished;
    int exitCode = 0;   // the process's exit code, or the start-failure value
    QString errorTail;  // the last lines the program wrote to its error output

    bool succeeded() const { return status == Status::Finished && exitCode == 0; }
};

// Each piece of a program's error output, as it arrives.
using ErrorOutputTap = std::function<void(const QByteArray& bytes)>;

// Starts program with arguments (no shell, no window) and waits for it to end,
// polling every 100 ms and yielding to the window system each time.
// windowStyle is kept for callers that pass one; outside 0..6 it counts as 6.
// A cancel token, when given, ends the process (and the wait) when cancelled:
// at once through cancel(), or at the next poll after request().
ShellResult ShellAndWait(const QString& program, const QStringList& arguments, EventPump& pump,
                         int windowStyle = 6, CancelToken* cancel = nullptr,
                         const ErrorOutputTap& tap = {});

// The encoder's own count of the frames it has encoded, of how many.
using EncoderProgress = std::function<void(std::int64_t framesDone, std::int64_t framesTotal)>;

// Reads the frame counter out of lame's progress display ("  300/767 (39%)|").
class EncoderProgressReader {
  public:
    explicit EncoderProgressReader(EncoderProgress onFrames) : onFrames_(std::move(onFrames)) {}
    void feed(const QByteArray& bytes);

  private:
    EncoderProgress onFrames_;
    QByteArray unread_;  // the end of what came, which may hold the start of a counter
};

// The encoder to run: "lame" in the program folder when it is there, else
// "lame" found on the PATH; empty when there is none.
QString findEncoder(const QString& programFolder);

// Encodes wavePath into mp3Path with "lame -h". The result tells success from a
// missing encoder and from a failed encoding.
ShellResult EncodeToMp3(const QString& wavePath, const QString& mp3Path,
                        const QString& programFolder, EventPump& pump,
                        CancelToken* cancel = nullptr, const EncoderProgress& progress = {});

// Where a streamed encoding goes: the file the encoder writes, or, with none,
// the encoder's standard output, which is ours (streamDescriptor -1) or the
// open pipe or device it is handed.
struct EncoderOutput {
    QString filePath;
    int streamDescriptor = -1;
};

// Encodes what the source delivers with "lame -h", the samples handed over on
// the encoder's standard input as they come. A failure of the source throws
// (the encoder is ended first); the result tells the encoder's own end.
// progress: the frames handed over so far.
ShellResult EncodeStream(PcmStream& source, const EncoderOutput& output,
                         const QString& programFolder, CancelToken* cancel = nullptr,
                         const std::function<void(std::int64_t framesDone)>& progress = {});

}  // namespace duetwave
