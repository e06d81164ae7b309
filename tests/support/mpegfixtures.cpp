/*
 * Makes encoded audio with outside tools and decodes it three ways for comparison. Every tool runs
 * through runTool, which records a non-fatal gtest failure on a timeout, crash or nonzero exit.
 * The encoders write a sine WAV into a QTemporaryDir, run the tool and read its output back before
 * the folder is removed at scope end. The decoders give interleaved 16-bit samples from a tool's
 * WAV, from ffmpeg's raw output or from the program's own WaveConverter, and psnrDb scores one
 * decoding against another.
 */
#include "tests/support/mpegfixtures.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/decode/bass.h"
#include "core/decode/mp3towave.h"
#include "core/files/riffwave.h"
#include "core/files/wavelayout.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/fakes.h"
#include "tests/support/forwardingaudio.h"

namespace duetwave::testing {
namespace {

// Each tool run gets 60 seconds.
constexpr int kToolTimeoutMs = 60000;

QStringList withPaths(QStringList arguments, const QString& input, const QString& output) {
    for (QString& argument : arguments) {
        // Only a whole argument equal to a placeholder is replaced; "IN" inside a longer argument
        // stays.
        if (argument == QStringLiteral("IN")) argument = input;
        if (argument == QStringLiteral("OUT")) argument = output;
    }
    return arguments;
}

}  // namespace

std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    // A timeout, a crash or a nonzero exit all count as failure; ADD_FAILURE lets the test go on
    // with stderr in the report, and the caller gets nullopt.
    if (!tool.waitForFinished(kToolTimeoutMs) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString()
                      << " failed: " << tool.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return tool.readAllStandardOutput();
}

QByteArray encodeWithTool(const std::vector<std::int16_t>& tone, int sampleRateHz,
                          const QString& program, const QStringList& arguments,
                          const QString& suffix) {
    QTemporaryDir scratch;
    const QString wave = scratch.filePath(QStringLiteral("tone.wav"));
    const QString encoded = scratch.filePath(QStringLiteral("encoded.") + suffix);
    writeWave(wave, tone, sampleRateHz, 2);
    // An empty byte array tells the caller the tool failed.
    if (!runTool(program, withPaths(arguments, wave, encoded))) return {};
    return readAll(encoded);
}

std::vector<std::int16_t> anyWaveSamples(const QByteArray& bytes) {
    // Serves the in-memory bytes: with 100 bytes, offset 90 and a 16-byte span, it copies 10; at
    // or past the end it copies 0.
    const ReadAt read = [&bytes](std::int64_t offsetBytes, std::span<std::uint8_t> into) {
        const auto count = static_cast<std::size_t>(
            std::clamp<std::int64_t>(bytes.size() - offsetBytes, 0, std::ssize(into)));
        std::memcpy(into.data(), bytes.constData() + offsetBytes, count);
        return count;
    };
    const WaveChunks chunks = findWaveChunks(read, bytes.size());
    std::vector<std::int16_t> samples;
    // Any chunk problem gives an empty sample list rather than a test failure.
    if (chunks.problem != WaveChunks::Problem::None) return samples;
    const std::int64_t dataBytes =
        std::min<std::int64_t>(chunks.dataBytes, bytes.size() - chunks.dataOffsetBytes);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    // An odd last byte is dropped.
    for (std::int64_t i = 0; i + 1 < dataBytes; i += 2) {
        samples.push_back(getLittleEndian16(raw + chunks.dataOffsetBytes + i));
    }
    return samples;
}

std::optional<std::vector<std::int16_t>> decodeWithWaveTool(const QString& program,
                                                            const QStringList& arguments) {
    QTemporaryDir scratch;
    const QString wave = scratch.filePath(QStringLiteral("decoded.wav"));
    // No input path is given, so "IN" would become empty; the arguments name the input themselves.
    if (!runTool(program, withPaths(arguments, QString(), wave))) return std::nullopt;
    return anyWaveSamples(readAll(wave));
}

QByteArray lameTone(double seconds, int sampleRateHz, int channels, double frequencyHz,
                    const QStringList& options) {
    QTemporaryDir scratch;
    const QString wave = scratch.filePath(QStringLiteral("tone.wav"));
    const QString mp3 = scratch.filePath(QStringLiteral("tone.mp3"));
    writeWave(wave, sineTone(seconds, sampleRateHz, channels, frequencyHz), sampleRateHz, channels);
    // --quiet first, then the extra options, then input and output in lame's positional order.
    if (!runTool(QStringLiteral("lame"),
                 QStringList{QStringLiteral("--quiet")} + options + QStringList{wave, mp3})) {
        return {};
    }
    return readAll(mp3);
}

QByteArray ffmpegLayerTwoTone(double seconds, int sampleRateHz, int channels, double frequencyHz,
                              int kbps) {
    QTemporaryDir scratch;
    const QString wave = scratch.filePath(QStringLiteral("tone.wav"));
    const QString mp2 = scratch.filePath(QStringLiteral("tone.mp2"));
    writeWave(wave, sineTone(seconds, sampleRateHz, channels, frequencyHz), sampleRateHz, channels);
    if (!runTool(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), wave,
                  QStringLiteral("-c:a"), QStringLiteral("mp2"), QStringLiteral("-b:a"),
                  QStringLiteral("%1k").arg(kbps), mp2})) {
        return {};
    }
    return readAll(mp2);
}

double ProgramDecoding::seconds() const {
    // Zero channels or rate give 0 rather than a division by zero; 88200 samples at 2 channels and
    // 44100 Hz give 1.0 s.
    return channels * sampleRateHz == 0
               ? 0.0
               : static_cast<double>(samples.size()) / channels / sampleRateHz;
}

ProgramDecoding decodeWithTheProgram(const QString& path) {
    CountingEventPump pump;
    LocalFiles files;
    // The real decoding layer, reading the machine's own files and initialised as start-up does.
    const auto library = testing::readyDecodingLayer(files);
    WaveConverter converter(*library, pump, files);
    QTemporaryDir scratch;
    const QString wave = scratch.filePath(QStringLiteral("decoded.wav"));
    ProgramDecoding decoding;
    try {
        converter.ConvertMp3ToWave(path, wave);
        decoding.converted = true;
    } catch (const RuntimeFailure& failure) {
        // A failed conversion leaves its description and leaves converted false, so no samples are
        // read below.
        decoding.messages << failure.description();
    }
    // The channel info is read even after a failure, so a test can see what the decoder found
    // before it gave up.
    decoding.channelType = converter.channelInfo().ctype;
    decoding.sampleRateHz = static_cast<int>(converter.channelInfo().freq);
    decoding.channels = static_cast<int>(converter.channelInfo().chans);
    if (decoding.converted) decoding.samples = waveSamples(wave);
    return decoding;
}

bool hasTool(const char* name) {
    return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

bool hasTools(std::span<const char* const> names) {
    // An empty list counts as every tool present.
    return std::all_of(names.begin(), names.end(), hasTool);
}

QStringList ffmpegEncoding(const QStringList& options) {
    return QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                       QStringLiteral("IN")} +
           options + QStringList{QStringLiteral("OUT")};
}

std::optional<std::vector<std::int16_t>> decodeWithFfmpeg(const QString& path, int channels,
                                                          const QStringList& decoderOptions) {
    const auto raw =
        runTool(QStringLiteral("ffmpeg"),
                QStringList{QStringLiteral("-v"), QStringLiteral("error")} + decoderOptions +
                    QStringList{QStringLiteral("-i"), path, QStringLiteral("-ac"),
                                QString::number(channels), QStringLiteral("-f"),
                                QStringLiteral("s16le"), QStringLiteral("-")});
    if (!raw) return std::nullopt;
    // Raw s16le from standard output; integer division drops an odd last byte.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(raw->size() / 2));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(raw->constData());
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = getLittleEndian16(bytes + 2 * i);
    return samples;
}

std::optional<std::vector<std::int16_t>> decodeWithLame(const QString& path) {
    QTemporaryDir scratch;
    const QString wave = scratch.filePath(QStringLiteral("decoded.wav"));
    if (!runTool(QStringLiteral("lame"),
                 {QStringLiteral("--quiet"), QStringLiteral("--decode"), path, wave})) {
        return std::nullopt;
    }
    return waveSamples(wave);
}

double psnrDb(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& reference,
              std::size_t referenceSkip) {
    // A decoding no longer than the skip has nothing to compare, so it scores as badly as
    // possible.
    if (ours.size() <= referenceSkip) return -std::numeric_limits<double>::infinity();
    const std::size_t common = std::min(ours.size() - referenceSkip, reference.size());
    if (common == 0) return -std::numeric_limits<double>::infinity();
    double squares = 0;
    for (std::size_t i = 0; i < common; ++i) {
        const double difference = static_cast<double>(ours[i + referenceSkip]) - reference[i];
        squares += difference * difference;
    }
    // Identical samples give +infinity rather than a log of a division by zero.
    if (squares == 0) return std::numeric_limits<double>::infinity();
    constexpr double kPeak = 65535.0;
    // A mean squared difference of 1 gives 20 log10(65535), about 96.3 dB, just above
    // kConformancePsnrDb.
    return 10 * std::log10(kPeak * kPeak / (squares / static_cast<double>(common)));
}

}  // namespace duetwave::testing
