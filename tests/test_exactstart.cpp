// A decode that passes over the start of an MP3 against the decode of the
// whole file, sample for sample from the point passed to: lame's files of
// every kind where a fresh decoder starts further on, and those where it must
// not (other versions and layers, junk or a damaged frame on the way), which
// are decoded from their start instead.
#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <cstring>

#include "core/decoders/decodedinput.h"
#include "core/decoders/decoder.h"
#include "core/decoders/mpegprobe.h"
#include "core/decoders/mpegstart.h"
#include "core/files/localfiles.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/mpegfixtures.h"

namespace duetwave {
namespace {

using namespace duetwave::testing;

// A file in memory that counts the reads of a frame or less, as the decoder
// reads the frames it decodes (a walk over the headers reads large chunks).
class MemoryFile final : public OpenFile {
  public:
    MemoryFile(const QByteArray& bytes, std::int64_t& smallReads)
        : bytes_(bytes), smallReads_(smallReads) {}
    const QString& path() const override { return path_; }
    std::int64_t sizeBytes() override { return bytes_.size(); }
    std::int64_t readAt(std::int64_t offsetBytes, std::span<std::uint8_t> into) override {
        const auto count = static_cast<std::size_t>(
            std::clamp<std::int64_t>(bytes_.size() - offsetBytes, 0, std::ssize(into)));
        std::memcpy(into.data(), bytes_.constData() + offsetBytes, count);
        if (into.size() <= kMaxMpegFrameBytes) ++smallReads_;
        return static_cast<std::int64_t>(count);
    }
    void writeAt(std::int64_t, std::span<const std::uint8_t>) override {}
    void close() override {}

  private:
    QByteArray bytes_;
    std::int64_t& smallReads_;
    QString path_ = QStringLiteral("memory.mp3");
};

// The file above as every file the decoders open.
class MemoryFiles final : public LocalFiles {
  public:
    MemoryFiles(const QByteArray& bytes, std::int64_t& smallReads)
        : bytes_(bytes), smallReads_(smallReads) {}
    std::unique_ptr<OpenFile> openForReading(const QString&) override {
        return std::make_unique<MemoryFile>(bytes_, smallReads_);
    }

  private:
    QByteArray bytes_;
    std::int64_t& smallReads_;
};

struct Decoded {
    std::vector<std::int16_t> samples;
    std::int64_t skippedFrames = 0;
    std::int64_t smallReads = 0;
    int channels = 0;
};

// The file decoded as the streamed mix decodes it, after passing over
// startFrame frames.
Decoded decodeFrom(const QByteArray& bytes, std::int64_t startFrame) {
    Decoded decoded;
    MemoryFiles files(bytes, decoded.smallReads);
    auto opening =
        DecodedInput::tryOpen(files, QStringLiteral("memory.mp3"), decoding::openMpegDecoder);
    if (!opening.input) return decoded;
    DecodedInput& input = *opening.input;
    decoded.channels = input.format().channels;
    decoded.skippedFrames = input.skip(startFrame);
    std::vector<std::int16_t> block(1000 * 2);
    const auto channels = static_cast<std::size_t>(decoded.channels);
    while (const std::size_t frames = input.read(block.data(), 1000)) {
        decoded.samples.insert(decoded.samples.end(), block.begin(),
                               block.begin() + static_cast<std::ptrdiff_t>(frames * channels));
    }
    return decoded;
}

QByteArray lameMusic(double seconds, int sampleRateHz, const QStringList& options) {
    return encodeWithTool(music(seconds, sampleRateHz, 2, 260), sampleRateHz,
                          QStringLiteral("lame"),
                          QStringList{QStringLiteral("--quiet")} + options +
                              QStringList{QStringLiteral("IN"), QStringLiteral("OUT")},
                          QStringLiteral("mp3"));
}

// Start points all over the file: the first frames, across frame and phase
// boundaries, spread through it, at and past its end.
std::vector<std::int64_t> startPoints(std::int64_t totalFrames) {
    std::vector<std::int64_t> starts = {0, 1, 575, 1152, 4607, 4608, 1152 * 17 + 3, 1152 * 40};
    std::uint32_t state = 12345;
    for (int i = 0; i < 24; ++i) {
        state = state * 1103515245u + 12345u;
        starts.push_back(static_cast<std::int64_t>(state >> 8) %
                         std::max<std::int64_t>(1, totalFrames));
    }
    starts.push_back(totalFrames - 1);
    starts.push_back(totalFrames);
    starts.push_back(totalFrames + 5000);
    return starts;
}

// Every start point gives the whole decode's samples from that point on.
void expectExactFromEveryStart(const QByteArray& bytes) {
    const Decoded whole = decodeFrom(bytes, 0);
    ASSERT_GT(whole.channels, 0);
    const auto channels = static_cast<std::int64_t>(whole.channels);
    const std::int64_t totalFrames = std::ssize(whole.samples) / channels;
    for (const std::int64_t start : startPoints(totalFrames)) {
        SCOPED_TRACE(start);
        const Decoded started = decodeFrom(bytes, start);
        EXPECT_EQ(started.skippedFrames, std::min(start, totalFrames));
        const std::vector<std::int16_t> expected(
            whole.samples.begin() + std::min(start, totalFrames) * channels, whole.samples.end());
        ASSERT_EQ(started.samples.size(), expected.size());
        const auto differs =
            std::mismatch(started.samples.begin(), started.samples.end(), expected.begin());
        ASSERT_TRUE(differs.first == started.samples.end())
            << "first difference at value "
            << std::distance(started.samples.begin(), differs.first);
    }
}

// How many of the frames a decode of the whole file reads, a decode that
// passes over four fifths of it reads.
double shareReadToPassOverMost(const QByteArray& bytes) {
    const Decoded whole = decodeFrom(bytes, 0);
    const std::int64_t totalFrames = std::ssize(whole.samples) / whole.channels;
    return static_cast<double>(decodeFrom(bytes, totalFrames * 4 / 5).smallReads) /
           static_cast<double>(whole.smallReads);
}

// lame's MPEG-1 layer III in every shape it takes: constant and variable bit
// rates from the lowest to the highest, mono and stereo, the three rates,
// with and without the info frame and check words.
TEST(ExactStartTest, MpegOneLayerThreeStartsFurtherOnExactly) {
    struct Row {
        const char* name;
        int sampleRateHz;
        QStringList options;
    };
    const Row rows[] = {
        {"44.1 kHz stereo at lame's default", 44100, {}},
        {"44.1 kHz stereo, -h", 44100, {QStringLiteral("-h")}},
        {"44.1 kHz joint stereo at 64 kbit/s, the reservoir in heavy use",
         44100,
         {QStringLiteral("-b"), QStringLiteral("64"), QStringLiteral("--resample"),
          QStringLiteral("44.1")}},
        {"48 kHz stereo at 320 kbit/s", 48000, {QStringLiteral("-b"), QStringLiteral("320")}},
        {"32 kHz mono at 32 kbit/s",
         32000,
         {QStringLiteral("-m"), QStringLiteral("m"), QStringLiteral("-b"), QStringLiteral("32"),
          QStringLiteral("--resample"), QStringLiteral("32")}},
        {"44.1 kHz VBR -V 2", 44100, {QStringLiteral("-V"), QStringLiteral("2")}},
        {"44.1 kHz mono VBR -V 9",
         44100,
         {QStringLiteral("-m"), QStringLiteral("m"), QStringLiteral("-V"), QStringLiteral("9"),
          QStringLiteral("--resample"), QStringLiteral("44.1")}},
        {"48 kHz ABR 96", 48000, {QStringLiteral("--abr"), QStringLiteral("96")}},
        {"44.1 kHz with check words", 44100, {QStringLiteral("-p")}},
        {"44.1 kHz without the info frame", 44100, {QStringLiteral("-t")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray bytes = lameMusic(9, row.sampleRateHz, row.options);
        ASSERT_FALSE(bytes.isEmpty());
        expectExactFromEveryStart(bytes);
        EXPECT_LT(shareReadToPassOverMost(bytes), 0.4);
    }
}

// Frame 0 as the decoder sees it: the first after any info frame.
std::int64_t firstAudioFrameBytes(const QByteArray& bytes) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const auto header = parseMpegFrameHeader({raw, 4});
    return header ? header->frameBytes : 0;
}

QByteArray withJunkAfterFrame(QByteArray bytes, int frames) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    std::int64_t at = 0;
    for (int i = 0; i < frames; ++i) at += parseMpegFrameHeader({raw + at, 4})->frameBytes;
    bytes.insert(at, QByteArray(77, '\x5a'));
    return bytes;
}

QByteArray withSideInfoDamagedInFrame(QByteArray bytes, int frames) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    std::int64_t at = 0;
    for (int i = 0; i < frames; ++i) at += parseMpegFrameHeader({raw + at, 4})->frameBytes;
    const auto place = static_cast<qsizetype>(at + 9);
    bytes[place] = static_cast<char>(bytes[place] ^ 0x21);
    return bytes;
}

// Where a start is not proven, the decode passes over by decoding from the
// start: still exact, and the whole file up to the point is read.
TEST(ExactStartTest, WhatIsNotProvenIsDecodedFromTheStart) {
    const QByteArray plain = lameMusic(9, 44100, {QStringLiteral("-p"), QStringLiteral("-t")});
    ASSERT_GT(firstAudioFrameBytes(plain), 0);
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    std::vector<Row> rows = {
        {"MPEG-2 at 24 kHz", lameMusic(9, 24000, {})},
        {"MPEG-2.5 at 11.025 kHz", lameMusic(9, 11025, {})},
        {"junk between two frames", withJunkAfterFrame(plain, 60)},
        {"a frame whose check word fails", withSideInfoDamagedInFrame(plain, 60)},
    };
    // Layer II is made by Debian's ffmpeg, which Windows does not have.
    if (hasTool("ffmpeg")) rows.push_back({"layer II", ffmpegLayerTwoTone(9, 44100, 2, 440, 192)});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.bytes.isEmpty());
        expectExactFromEveryStart(row.bytes);
        EXPECT_GT(shareReadToPassOverMost(row.bytes), 0.75);
    }
}

}  // namespace
}  // namespace duetwave
