// The MP3 encoder, lame, as the program runs it: "lame -h" on the merged WAV
// file, or on samples handed over as they come, at its default bit rate or
// at the one asked for, and what it tells of how far it has come.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/encode/childprocess.h"
#include "core/floor/canceltoken.h"
#include "core/floor/eventpump.h"
#include "core/pipeline/pcmstream.h"

namespace duetwave {

// What lame is asked for besides its high quality (-h): its own default (128
// kbit/s at the rates it keeps, as the window encodes), a constant bit rate,
// or a VBR quality.
struct EncoderSettings {
    enum class Mode { LamesDefault, ConstantBitRate, VariableBitRate };
    Mode mode = Mode::LamesDefault;
    int kbps = 0;        // for ConstantBitRate: one of kConstantBitRatesKbps
    int vbrQuality = 0;  // for VariableBitRate: 0 (best) to kLowestVbrQuality

    bool operator==(const EncoderSettings&) const = default;
    bool isLamesDefault() const { return mode == Mode::LamesDefault; }

    static EncoderSettings constantBitRate(int kbps) { return {Mode::ConstantBitRate, kbps, 0}; }
    static EncoderSettings variableBitRate(int quality) {
        return {Mode::VariableBitRate, 0, quality};
    }
};

// The bit rates lame's -b takes at the rates of MPEG-1; lame resamples a mix
// to a lower rate for the lowest of them, and at the rates of MPEG-2 encodes
// 160 kbit/s at most.
inline constexpr std::array<int, 14> kConstantBitRatesKbps{32,  40,  48,  56,  64,  80,  96,
                                                           112, 128, 160, 192, 224, 256, 320};
inline constexpr int kLowestVbrQuality = 9;

bool isConstantBitRate(int kbps);

// lame's switches for the settings, before its input and output: "-h", then
// "-b KBPS" or "-V Q".
QStringList encoderSwitches(const EncoderSettings& settings);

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

// Encodes wavePath into mp3Path with "lame -h" (and the settings' switches).
// The result tells success from a missing encoder and from a failed encoding.
ShellResult EncodeToMp3(const QString& wavePath, const QString& mp3Path,
                        const QString& programFolder, EventPump& pump,
                        CancelToken* cancel = nullptr, const EncoderProgress& progress = {},
                        const EncoderSettings& settings = {});

// Where a streamed encoding goes: the file the encoder writes, or, with none,
// the encoder's standard output, which is ours (streamDescriptor -1) or the
// open pipe or device it is handed.
struct EncoderOutput {
    QString filePath;
    int streamDescriptor = -1;
};

// Encodes what the source delivers with "lame -h" (and the settings'
// switches), the samples handed over on the encoder's standard input as they
// come. A failure of the source throws (the encoder is ended first); the
// result tells the encoder's own end. progress: the frames handed over so far.
ShellResult EncodeStream(PcmStream& source, const EncoderOutput& output,
                         const QString& programFolder, CancelToken* cancel = nullptr,
                         const std::function<void(std::int64_t framesDone)>& progress = {},
                         const EncoderSettings& settings = {});

}  // namespace duetwave
