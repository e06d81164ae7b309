// Audio made by the real encoders (lame, ffmpeg and the codecs' own tools),
// the program's own decoding of a file, and the independent reference
// decoders with the comparison of decoded PCM against them. The shapes other
// programs give MPEG audio are built in mpegshapes.h.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tests/support/mpegshapes.h"

namespace duetwave::testing {

// The tone of writeMp3Tone encoded by lame with extra options (say "-t" for
// no Info tag, "--freeformat"); the file's bytes. Fails the test if lame fails.
QByteArray lameTone(double seconds, int sampleRateHz, int channels, double frequencyHz,
                    const QStringList& options = {});

// A tone encoded as MPEG layer II by ffmpeg; empty (and a failure) when it cannot.
QByteArray ffmpegLayerTwoTone(double seconds, int sampleRateHz, int channels, double frequencyHz,
                              int kbps);

// Runs a tool to its end; its standard output, or nothing (and a test
// failure) when it fails.
std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments);

// A WAV file of the tone, and the same tone encoded by a tool: program and
// arguments, in which "IN" stands for the WAV file and "OUT" for the encoded
// file; the encoded file's bytes, or empty (and a test failure).
QByteArray encodeWithTool(const std::vector<std::int16_t>& tone, int sampleRateHz,
                          const QString& program, const QStringList& arguments,
                          const QString& suffix);

// The interleaved samples of a WAV file of any chunk layout.
std::vector<std::int16_t> anyWaveSamples(const QByteArray& bytes);

// PCM as a reference decoder writes it into a WAV file: program and
// arguments, in which "OUT" stands for that file's path.
std::optional<std::vector<std::int16_t>> decodeWithWaveTool(const QString& program,
                                                            const QStringList& arguments);

// A file as the program's own decoding layer turns it into a WAV file.
struct ProgramDecoding {
    bool converted = false;
    QStringList messages;  // why the conversion failed
    unsigned channelType = 0;
    int sampleRateHz = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;
    double seconds() const;
};
ProgramDecoding decodeWithTheProgram(const QString& path);

// Interleaved 16-bit PCM as an independent decoder gives it, at the file's own
// channel count; nothing when the tool is missing or fails. decoderOptions
// come before the input ("-c:a libvorbis" picks the decoder).
std::optional<std::vector<std::int16_t>> decodeWithFfmpeg(const QString& path, int channels,
                                                          const QStringList& decoderOptions = {});
std::optional<std::vector<std::int16_t>> decodeWithLame(const QString& path);
bool hasTool(const char* name);
bool hasTools(std::span<const char* const> names);

// ffmpeg's arguments to encode "IN" into "OUT" with the options between.
QStringList ffmpegEncoding(const QStringList& options);

// The peak signal-to-noise ratio of ours against the reference over their
// common length, after dropping the first referenceSkip samples of ours (what
// the reference leaves out at the start): 10 log10(65535^2 / mean squared
// difference), the range of 16-bit samples as the peak; infinite when equal.
double psnrDb(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& reference,
              std::size_t referenceSkip = 0);

// Conformance as the MPEG audio conformance tests judge it.
inline constexpr double kConformancePsnrDb = 96.0;

}  // namespace duetwave::testing
