// A decode that passes over the start of an MP3 against the decode of the
// whole file, sample for sample from the point passed to: lame's and ffmpeg's
// files of every kind where a fresh decoder starts further on, and those
// where it must not (junk or a damaged frame anywhere in the stream, an
// MPEG-2 stream cut out of a longer one), which are decoded from their start
// instead.
#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <cstring>
#include <span>

#include "core/decoders/decodedinput.h"
#include "core/decoders/decoder.h"
#include "core/decoders/mpegprobe.h"
#include "core/decoders/mpegstart.h"
#include "core/files/localfiles.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/mpegfixtures.h"
#include "tests/support/starteddecode.h"

namespace duetwave {
namespace {

using namespace duetwave::testing;

// A file in memory.
class MemoryFile final : public OpenFile {
  public:
    explicit MemoryFile(const QByteArray& bytes) : bytes_(bytes) {}
    const QString& path() const override { return path_; }
    std::int64_t sizeBytes() override { return bytes_.size(); }
    std::int64_t readAt(std::int64_t offsetBytes, std::span<std::uint8_t> into) override {
        const auto count = static_cast<std::size_t>(
            std::clamp<std::int64_t>(bytes_.size() - offsetBytes, 0, std::ssize(into)));
        std::memcpy(into.data(), bytes_.constData() + offsetBytes, count);
        return static_cast<std::int64_t>(count);
    }
    void writeAt(std::int64_t, std::span<const std::uint8_t>) override {}
    void close() override {}

  private:
    QByteArray bytes_;
    QString path_ = QStringLiteral("memory.mp3");
};

// The file above as every file the decoders open.
class MemoryFiles final : public LocalFiles {
  public:
    explicit MemoryFiles(const QByteArray& bytes) : bytes_(bytes) {}
    std::unique_ptr<OpenFile> openForReading(const QString&) override {
        return std::make_unique<MemoryFile>(bytes_);
    }

  private:
    QByteArray bytes_;
};

QByteArray lameMusic(double seconds, int sampleRateHz, const QStringList& options) {
    return encodeWithTool(music(seconds, sampleRateHz, 2, 260), sampleRateHz,
                          QStringLiteral("lame"),
                          QStringList{QStringLiteral("--quiet")} + options +
                              QStringList{QStringLiteral("IN"), QStringLiteral("OUT")},
                          QStringLiteral("mp3"));
}

const QString kPath = QStringLiteral("memory.mp3");

// Start points all over the file: the first frames, across frame and phase
// boundaries, spread through it, at and past its end.
void expectExactFromEveryStart(const QByteArray& bytes) {
    MemoryFiles files(bytes);
    const std::int64_t totalFrames =
        decodeFrom(files, kPath, 0, decoding::openMpegDecoder).frameCount();
    testing::expectExactFromEveryStart(
        files, kPath, decoding::openMpegDecoder,
        startPoints(totalFrames, {576, 1152, 4608, 1152 * 17 + 3, 1152 * 40}));
}

// What the decoder passes over without decoding it, asked to pass over four
// fifths of the file once it has decoded the block that the decoded input
// reads first: nearly all of it where a start is proven, else nothing.
double shareStartedPast(const QByteArray& bytes) {
    MemoryFile file(bytes);
    const auto decoder = decoding::openMpegDecoder(file);
    if (!decoder) return -1;
    constexpr std::size_t kReadAheadFrames = 4096;
    std::vector<std::int16_t> block(kReadAheadFrames * 2);
    decoder->readFrames(block.data(), kReadAheadFrames);
    MemoryFiles files(bytes);
    const std::int64_t farOn =
        decodeFrom(files, kPath, 0, decoding::openMpegDecoder).frameCount() * 4 / 5;
    return static_cast<double>(decoder->startFurtherOn(farOn)) / static_cast<double>(farOn);
}

struct LameRow {
    const char* name;
    int sampleRateHz;
    QStringList options;
};

// Each row's file, made by lame, decodes exactly from every start, and a
// start far on passes over nearly all before it undecoded.
void expectLameStartsFurtherOnExactly(std::span<const LameRow> rows) {
    for (const LameRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Long enough at the low rates that the warm-up is a small share.
        const double seconds = std::max(9.0, 200000.0 / row.sampleRateHz);
        const QByteArray bytes = lameMusic(seconds, row.sampleRateHz, row.options);
        ASSERT_FALSE(bytes.isEmpty());
        expectExactFromEveryStart(bytes);
        EXPECT_GT(shareStartedPast(bytes), 0.9);
    }
}

// lame's MPEG-1 layer III in every shape it takes: constant and variable bit
// rates from the lowest to the highest, mono and stereo, the three rates,
// with and without the info frame and check words.
TEST(ExactStartTest, MpegOneLayerThreeStartsFurtherOnExactly) {
    const LameRow rows[] = {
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
    expectLameStartsFurtherOnExactly(rows);
}

// lame's MPEG-2 and MPEG-2.5 layer III, whose first frames after a start
// lack the reservoir their side information points into.
TEST(ExactStartTest, MpegTwoLayerThreeStartsFurtherOnExactly) {
    const LameRow rows[] = {
        {"MPEG-2 at 24 kHz, lame's default", 24000, {}},
        {"MPEG-2 at 22.05 kHz joint stereo, 32 kbit/s, the reservoir in heavy use",
         22050,
         {QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("--resample"),
          QStringLiteral("22.05")}},
        {"MPEG-2 at 16 kHz mono, 8 kbit/s",
         16000,
         {QStringLiteral("-m"), QStringLiteral("m"), QStringLiteral("-b"), QStringLiteral("8"),
          QStringLiteral("--resample"), QStringLiteral("16")}},
        {"MPEG-2 at 22.05 kHz VBR -V 4, -h",
         22050,
         {QStringLiteral("-V"), QStringLiteral("4"), QStringLiteral("-h")}},
        {"MPEG-2 at 24 kHz with check words, without the info frame",
         24000,
         {QStringLiteral("-p"), QStringLiteral("-t")}},
        {"MPEG-2.5 at 11.025 kHz", 11025, {}},
        {"MPEG-2.5 at 8 kHz mono with check words",
         8000,
         {QStringLiteral("-m"), QStringLiteral("m"), QStringLiteral("-p")}},
        {"MPEG-2.5 at 12 kHz stereo, 64 kbit/s",
         12000,
         {QStringLiteral("-m"), QStringLiteral("s"), QStringLiteral("-b"), QStringLiteral("64")}},
    };
    expectLameStartsFurtherOnExactly(rows);
}

// ffmpeg's layer II, MPEG-1 and MPEG-2, stereo and mono, at low and high bit
// rates. Made by Debian's ffmpeg, which Windows does not have.
TEST(ExactStartTest, LayerTwoStartsFurtherOnExactly) {
    if (!hasTool("ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
    struct Row {
        const char* name;
        int sampleRateHz;
        const char* channels;
        const char* bitRate;
    };
    const Row rows[] = {
        {"44.1 kHz stereo at 192 kbit/s", 44100, "2", "192k"},
        {"48 kHz stereo at 384 kbit/s", 48000, "2", "384k"},
        {"32 kHz mono at 32 kbit/s", 32000, "1", "32k"},
        {"MPEG-2 at 22.05 kHz stereo, 64 kbit/s", 22050, "2", "64k"},
        {"MPEG-2 at 16 kHz mono, 8 kbit/s", 16000, "1", "8k"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray bytes = encodeWithTool(
            music(9, row.sampleRateHz, 2, 260), row.sampleRateHz, QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
             QStringLiteral("IN"), QStringLiteral("-ac"), QLatin1String(row.channels),
             QStringLiteral("-c:a"), QStringLiteral("mp2"), QStringLiteral("-b:a"),
             QLatin1String(row.bitRate), QStringLiteral("OUT")},
            QStringLiteral("mp2"));
        ASSERT_FALSE(bytes.isEmpty());
        expectExactFromEveryStart(bytes);
        EXPECT_GT(shareStartedPast(bytes), 0.9);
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

QByteArray withoutFirstFrames(QByteArray bytes, int frames) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    std::int64_t at = 0;
    for (int i = 0; i < frames; ++i) at += parseMpegFrameHeader({raw + at, 4})->frameBytes;
    return bytes.mid(static_cast<qsizetype>(at));
}

// A stream cut out of a longer one begins with frames whose reservoir lies
// before the cut. libmpg123 silences them, but in MPEG-2 it leaves the first
// granule's length standing in part; where that reads past the frame, the
// frame's synthesis is left out and the decode from the top is out of phase
// with any start further on. Such a stream is decoded from its start.
TEST(ExactStartTest, AStreamCutShortAtItsStartStartsAsItsWholeDecode) {
    const QStringList heavyReservoir = {QStringLiteral("-t"), QStringLiteral("-b"),
                                        QStringLiteral("32")};
    const QByteArray mpegOne = withoutFirstFrames(
        lameMusic(9, 32000, heavyReservoir + QStringList{"--resample", "32"}), 50);
    QByteArray mpegTwo = withoutFirstFrames(lameMusic(9, 22050, heavyReservoir), 50);
    ASSERT_FALSE(mpegOne.isEmpty());
    ASSERT_FALSE(mpegTwo.isEmpty());
    // The bits after main_data_begin that libmpg123 leaves: a granule longer
    // than the frame.
    mpegTwo[5] = static_cast<char>(0x3f);
    struct Row {
        const char* name;
        const QByteArray& bytes;
        bool startsFurtherOn;
    };
    const Row rows[] = {
        {"MPEG-1 at 32 kHz", mpegOne, true},
        {"MPEG-2 at 22.05 kHz", mpegTwo, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto* raw = reinterpret_cast<const std::uint8_t*>(row.bytes.constData());
        ASSERT_GT(raw[4], 0) << "the first frame's audio begins before it";
        expectExactFromEveryStart(row.bytes);
        if (row.startsFurtherOn) {
            EXPECT_GT(shareStartedPast(row.bytes), 0.9);
        } else {
            EXPECT_EQ(shareStartedPast(row.bytes), 0);
        }
    }
}

// Where a start is not proven, the decode passes over by decoding from the
// start: still exact, and nothing is passed over undecoded.
TEST(ExactStartTest, WhatIsNotProvenIsDecodedFromTheStart) {
    const QByteArray plain = lameMusic(9, 44100, {QStringLiteral("-p"), QStringLiteral("-t")});
    ASSERT_GT(firstAudioFrameBytes(plain), 0);
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    std::vector<Row> rows = {
        {"junk between two frames", withJunkAfterFrame(plain, 60)},
        {"junk after the point passed to", withJunkAfterFrame(plain, 320)},
        {"a frame whose check word fails after the point passed to",
         withSideInfoDamagedInFrame(plain, 320)},
        {"a frame whose check word fails", withSideInfoDamagedInFrame(plain, 60)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.bytes.isEmpty());
        expectExactFromEveryStart(row.bytes);
        EXPECT_EQ(shareStartedPast(row.bytes), 0);
    }
}

}  // namespace
}  // namespace duetwave
