// The MP3 encoder, lame, as the program runs it: "lame -h" on the merged WAV
// file, or on samples handed over as they come, and what it tells of how far
// it has come.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/encode/childprocess.h"
#include "core/floor/canceltoken.h"
#include "core/floor/eventpump.h"
#include "core/pipeline/pcmstream.h"

namespace duetwave {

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

// The encoder's file name on this system: "lame", "lame.exe" on Windows.
QString encoderFileName();

// A path as the encoder is to be given it on its command line, never taken
// for a switch. Throws a failure of kind EncoderFailed for a path the encoder
// cannot take.
QString encoderFileArgument(const QString& path);

// The encoder to run: "lame" in the program folder when it is there, else
// "lame" found on the PATH; empty when there is none.
QString findEncoder(const QString& programFolder);

// Whether the encoder is lame 3.100, whose bitstream, stuffing and tag a
// segmented encode reproduces exactly. A stop ends the asking at once (and
// the answer is no).
bool isLame3100(const QString& encoder, CancelToken* cancel = nullptr);

// The frames of samples a streamed encode reads at a time. Every stream
// handed to an encoder is read in these blocks, so that the stages before it
// see the same reads whoever drives them.
inline constexpr std::size_t kStreamBlockFrames = 8192;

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
