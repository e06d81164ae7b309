// Inputs that FFmpeg decodes, passed over to a point and decoded from there,
// against the decode of the whole file, sample for sample from that point:
// FLAC (in its own files and in Ogg, of any bit depth and channel count),
// WavPack 5 and Ogg Vorbis start further on; what no rule proves exact (Opus,
// AAC, ALAC, WavPack without checksums, timestamps in milliseconds) and
// damage on the way are decoded from the start instead, as exactly.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>

#include "core/decoders/decoder.h"
#include "core/files/localfiles.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/mpegfixtures.h"
#include "tests/support/starteddecode.h"

namespace duetwave {
namespace {

using namespace duetwave::testing;

constexpr int kSeconds = 12;
// What a decoder has decoded before it is first asked to pass over anything:
// the block the decoded input reads ahead.
constexpr std::size_t kReadAheadFrames = 4096;

// The encoders that make the fixtures: Debian's programs, which Windows has not.
constexpr const char* kTools[] = {"ffmpeg", "flac", "oggenc", "opusenc", "wavpack"};

bool haveTools() {
    return hasTools(kTools);
}

struct Fixture {
    const char* name;
    QString program;
    QStringList arguments;  // "IN" and "OUT" stand for the files
    const char* suffix;
    int sampleRateHz = 44100;
    std::int64_t blockFrames = 4096;  // where its packets begin, for the start points
};

class FfmpegStartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveTools()) GTEST_SKIP() << "needs ffmpeg, flac, oggenc, opusenc and wavpack";
    }

    QString make(const Fixture& fixture) {
        const QByteArray bytes =
            encodeWithTool(music(kSeconds, fixture.sampleRateHz, 2, 230), fixture.sampleRateHz,
                           fixture.program, fixture.arguments, fixture.suffix);
        EXPECT_FALSE(bytes.isEmpty());
        const QString path =
            folder_.filePath(QString::number(made_++) + QLatin1Char('.') + fixture.suffix);
        writeAll(path, bytes);
        return path;
    }

    static std::vector<std::int64_t> starts(const QString& path, std::int64_t blockFrames) {
        const std::int64_t totalFrames =
            decodeFrom(path, 0, decoding::openFfmpegDecoder).frameCount();
        std::vector<std::int64_t> boundaries;
        for (const std::int64_t block : {1, 2, 7, 30, 61})
            boundaries.push_back(block * blockFrames);
        return startPoints(totalFrames, boundaries);
    }

    // What the decoder itself passes over when asked, once it has decoded
    // the block that the decoded input reads first.
    static std::int64_t framesStartedPast(const QString& path, std::int64_t frameCount) {
        LocalFiles files;
        const auto file = files.openForReading(path);
        const auto decoder = decoding::openFfmpegDecoder(*file);
        if (!decoder) return -1;
        std::vector<std::int16_t> block(kReadAheadFrames * 2);
        decoder->readFrames(block.data(), kReadAheadFrames);
        return decoder->startFurtherOn(frameCount);
    }

    QTemporaryDir folder_;
    int made_ = 0;
};

TEST_F(FfmpegStartTest, LosslessAndVorbisFilesStartFurtherOnExactly) {
    const QString flac = QStringLiteral("flac");
    const QString wavpack = QStringLiteral("wavpack");
    const auto wavpackWith = [](const QStringList& options) {
        return QStringList{QStringLiteral("-q"), QStringLiteral("-y")} + options +
               QStringList{QStringLiteral("IN"), QStringLiteral("-o"), QStringLiteral("OUT")};
    };
    const QString ffmpeg = QStringLiteral("ffmpeg");
    const QString oggenc = QStringLiteral("oggenc");
    const QString quiet = QStringLiteral("--silent");
    const Fixture rows[] = {
        {"FLAC by flac at its best",
         flac,
         {quiet, QStringLiteral("-8"), QStringLiteral("-o"), QStringLiteral("OUT"),
          QStringLiteral("IN")},
         "flac"},
        {"FLAC by flac at its fastest in blocks of 1152 at 48 kHz",
         flac,
         {quiet, QStringLiteral("-0"), QStringLiteral("--blocksize=1152"), QStringLiteral("-o"),
          QStringLiteral("OUT"), QStringLiteral("IN")},
         "flac",
         48000,
         1152},
        {"FLAC in Ogg by flac",
         flac,
         {quiet, QStringLiteral("--ogg"), QStringLiteral("-o"), QStringLiteral("OUT"),
          QStringLiteral("IN")},
         "oga"},
        {"mono FLAC by ffmpeg", ffmpeg,
         ffmpegEncoding({QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"),
                         QStringLiteral("flac")}),
         "flac"},
        {"24-bit FLAC by ffmpeg", ffmpeg,
         ffmpegEncoding({QStringLiteral("-c:a"), QStringLiteral("flac"),
                         QStringLiteral("-sample_fmt"), QStringLiteral("s32"),
                         QStringLiteral("-bits_per_raw_sample"), QStringLiteral("24")}),
         "flac"},
        {"six-channel FLAC, folded into stereo", ffmpeg,
         ffmpegEncoding({QStringLiteral("-ac"), QStringLiteral("6"), QStringLiteral("-c:a"),
                         QStringLiteral("flac")}),
         "flac"},
        {"WavPack by wavpack", wavpack, wavpackWith({}), "wv", 44100, 22050},
        {"WavPack at its highest and extra, 48 kHz", wavpack,
         wavpackWith({QStringLiteral("-hh"), QStringLiteral("-x6")}), "wv", 48000, 24000},
        {"WavPack's lossy hybrid at 256 kbit/s", wavpack, wavpackWith({QStringLiteral("-b256")}),
         "wv", 44100, 22050},
        {"six-channel WavPack, a block per pair of channels",
         QStringLiteral("sh"),
         {QStringLiteral("-c"),
          QStringLiteral("ffmpeg -v error -i \"$1\" -ac 6 \"$2.wav\" && "
                         "wavpack -q -y \"$2.wav\" -o \"$2\" && rm \"$2.wav\""),
          QStringLiteral("sh"), QStringLiteral("IN"), QStringLiteral("OUT")},
         "wv"},
        {"WavPack in blocks of a tenth of a second", wavpack,
         wavpackWith({QStringLiteral("--blocksize=4410")}), "wv", 44100, 4410},
        {"Vorbis by oggenc at its lowest quality",
         oggenc,
         {QStringLiteral("-Q"), QStringLiteral("-q"), QStringLiteral("-1"), QStringLiteral("-o"),
          QStringLiteral("OUT"), QStringLiteral("IN")},
         "ogg",
         44100,
         128},
        {"Vorbis by oggenc at quality 8, 48 kHz",
         oggenc,
         {QStringLiteral("-Q"), QStringLiteral("-q"), QStringLiteral("8"), QStringLiteral("-o"),
          QStringLiteral("OUT"), QStringLiteral("IN")},
         "ogg",
         48000,
         256},
        {"mono Vorbis by oggenc",
         oggenc,
         {QStringLiteral("-Q"), QStringLiteral("--downmix"), QStringLiteral("-o"),
          QStringLiteral("OUT"), QStringLiteral("IN")},
         "ogg",
         44100,
         1024},
    };
    for (const Fixture& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = make(row);
        expectExactFromEveryStart(path, decoding::openFfmpegDecoder, starts(path, row.blockFrames));
        const std::int64_t farOn = row.sampleRateHz * kSeconds * 4 / 5;
        EXPECT_EQ(framesStartedPast(path, farOn), farOn);
    }
}

// Where no rule proves a start exact, the decoder passes over nothing and
// the frames are decoded from the start, as exactly.
TEST_F(FfmpegStartTest, WhatNoRuleProvesIsDecodedFromTheStart) {
    const QString ffmpeg = QStringLiteral("ffmpeg");
    const Fixture rows[] = {
        {"Opus, whose decoder converges without bound",
         QStringLiteral("opusenc"),
         {QStringLiteral("--quiet"), QStringLiteral("IN"), QStringLiteral("OUT")},
         "opus",
         48000,
         960},
        {"AAC, whose noise substitution carries state", ffmpeg,
         ffmpegEncoding({QStringLiteral("-c:a"), QStringLiteral("aac")}), "m4a", 44100, 1024},
        {"ALAC, whose frames carry no checksum", ffmpeg,
         ffmpegEncoding({QStringLiteral("-c:a"), QStringLiteral("alac")}), "m4a"},
        {"WavPack by ffmpeg, whose blocks carry no checksum", ffmpeg,
         ffmpegEncoding({QStringLiteral("-c:a"), QStringLiteral("wavpack")}), "wv", 44100, 22050},
        {"FLAC in Matroska, stamped in milliseconds", ffmpeg,
         ffmpegEncoding({QStringLiteral("-c:a"), QStringLiteral("flac")}), "mka"},
        {"Vorbis in WebM, stamped in milliseconds", ffmpeg,
         ffmpegEncoding({QStringLiteral("-c:a"), QStringLiteral("libvorbis")}), "webm", 44100,
         1024},
    };
    for (const Fixture& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = make(row);
        expectExactFromEveryStart(path, decoding::openFfmpegDecoder, starts(path, row.blockFrames));
        EXPECT_EQ(framesStartedPast(path, row.sampleRateHz * kSeconds / 2), 0);
    }
}

// One byte changed in a FLAC frame, so that its CRC fails, in a WavPack
// block, so that its checksum fails, or in an Ogg page: the decode from the start skips what it
// cannot use, and a start further on must give what it gives, before and after the damage.
TEST_F(FfmpegStartTest, DamageOnTheWayIsDecodedAsFromTheStart) {
    const Fixture rows[] = {
        {"FLAC",
         QStringLiteral("flac"),
         {QStringLiteral("--silent"), QStringLiteral("-o"), QStringLiteral("OUT"),
          QStringLiteral("IN")},
         "flac"},
        {"Ogg Vorbis",
         QStringLiteral("oggenc"),
         {QStringLiteral("-Q"), QStringLiteral("-o"), QStringLiteral("OUT"), QStringLiteral("IN")},
         "ogg",
         44100,
         1024},
        {"WavPack",
         QStringLiteral("wavpack"),
         {QStringLiteral("-q"), QStringLiteral("-y"), QStringLiteral("IN"), QStringLiteral("-o"),
          QStringLiteral("OUT")},
         "wv",
         44100,
         22050},
    };
    for (const Fixture& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = make(row);
        QByteArray bytes = readAll(path);
        const auto damagedAt = static_cast<qsizetype>(bytes.size() * 2 / 5);
        bytes[damagedAt] = static_cast<char>(bytes[damagedAt] ^ 0x10);
        writeAll(path, bytes);
        const StartedDecode whole = decodeFrom(path, 0, decoding::openFfmpegDecoder);
        ASSERT_GT(whole.frameCount(), 0);
        // The damage lies about two fifths in: start points close before and after it.
        std::vector<std::int64_t> boundaries;
        for (std::int64_t at = whole.frameCount() * 3 / 10; at < whole.frameCount() / 2;
             at += row.blockFrames * 3 / 2) {
            boundaries.push_back(at);
        }
        expectExactFromEveryStart(path, decoding::openFfmpegDecoder,
                                  startPoints(whole.frameCount(), boundaries));
    }
}

}  // namespace
}  // namespace duetwave
