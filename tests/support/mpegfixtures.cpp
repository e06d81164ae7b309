#include "tests/support/mpegfixtures.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <limits>

#include "mixing/bass.h"
#include "mixing/mp3towave.h"
#include "mixing/wavelayout.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/fakes.h"

namespace duetwave::testing {
namespace {

constexpr int kToolTimeoutMs = 60000;

// Runs a tool to its end; its standard output, or nothing when it fails.
std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(kToolTimeoutMs) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString()
                      << " failed: " << tool.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return tool.readAllStandardOutput();
}

}  // namespace

QByteArray lameTone(double seconds, int sampleRateHz, int channels, double frequencyHz,
                    const QStringList& options) {
    QTemporaryDir scratch;
    const QString wave = scratch.filePath(QStringLiteral("tone.wav"));
    const QString mp3 = scratch.filePath(QStringLiteral("tone.mp3"));
    writeWave(wave, sineTone(seconds, sampleRateHz, channels, frequencyHz), sampleRateHz, channels);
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
    return channels * sampleRateHz == 0
               ? 0.0
               : static_cast<double>(samples.size()) / channels / sampleRateHz;
}

ProgramDecoding decodeWithTheProgram(const QString& path) {
    CountingEventPump pump;
    LocalFiles files;
    const auto library = makeDecodingLayer(files);
    library->BASS_Init(0, 44100, 0, nullptr, nullptr);
    WaveConverter converter(*library, pump, files);
    QTemporaryDir scratch;
    const QString wave = scratch.filePath(QStringLiteral("decoded.wav"));
    ProgramDecoding decoding;
    try {
        converter.ConvertMp3ToWave(path, wave);
        decoding.converted = true;
    } catch (const RuntimeFailure& failure) {
        decoding.messages << failure.description();
    }
    decoding.channelType = converter.channelInfo().ctype;
    decoding.sampleRateHz = static_cast<int>(converter.channelInfo().freq);
    decoding.channels = static_cast<int>(converter.channelInfo().chans);
    if (decoding.converted) decoding.samples = waveSamples(wave);
    return decoding;
}

bool hasTool(const char* name) {
    return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

std::optional<std::vector<std::int16_t>> decodeWithFfmpeg(const QString& path, int channels) {
    const auto raw = runTool(QStringLiteral("ffmpeg"),
                             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                              path, QStringLiteral("-ac"), QString::number(channels),
                              QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
    if (!raw) return std::nullopt;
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
    if (ours.size() <= referenceSkip) return -std::numeric_limits<double>::infinity();
    const std::size_t common = std::min(ours.size() - referenceSkip, reference.size());
    if (common == 0) return -std::numeric_limits<double>::infinity();
    double squares = 0;
    for (std::size_t i = 0; i < common; ++i) {
        const double difference = static_cast<double>(ours[i + referenceSkip]) - reference[i];
        squares += difference * difference;
    }
    if (squares == 0) return std::numeric_limits<double>::infinity();
    constexpr double kPeak = 65535.0;
    return 10 * std::log10(kPeak * kPeak / (squares / static_cast<double>(common)));
}

}  // namespace duetwave::testing
