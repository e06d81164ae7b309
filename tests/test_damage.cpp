// Damaged and cut-short files of every format, as users have them: damage is
// skipped and decoding goes on, as players do, and the terminal says once for
// each input where the first skip came; a file cut short simply ends. Each is
// compared with FFmpeg's own decoding of the same damaged file. And inputs at
// unusual rates and channel counts, which mix as any other.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "core/decode/bass.h"
#include "core/decode/mp3towave.h"
#include "core/decoders/mpegprobe.h"
#include "core/files/localfiles.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/fakes.h"
#include "tests/support/forwardingaudio.h"
#include "tests/support/mpegfixtures.h"
#include "tests/support/tooltest.h"

namespace duetwave {
namespace {

using namespace duetwave::testing;

constexpr double kSeconds = 4.0;
constexpr int kMpegFrameSamples = 1152;

struct Format {
    const char* file;
    const char* program;  // that encodes it; none for WAV, written here
    QStringList options;  // between the input and the output
    QStringList decoder;  // FFmpeg's choice of decoder for the reference: ours
};

QStringList ffmpegEncoding(const QStringList& options) {
    return QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                       QStringLiteral("IN")} +
           options + QStringList{QStringLiteral("OUT")};
}

const QString kCodec = QStringLiteral("-c:a");

const Format kFormats[] = {
    {"vorbis.ogg",
     "ffmpeg",
     {kCodec, QStringLiteral("libvorbis")},
     {kCodec, QStringLiteral("libvorbis")}},
    {"opus.opus",
     "ffmpeg",
     {kCodec, QStringLiteral("libopus")},
     {kCodec, QStringLiteral("libopus")}},
    // Their checksums checked by the reference too, as ours checks them.
    {"flac.flac",
     "ffmpeg",
     {kCodec, QStringLiteral("flac")},
     {QStringLiteral("-err_detect"), QStringLiteral("crccheck+explode")}},
    {"wavpack.wv",
     "ffmpeg",
     {kCodec, QStringLiteral("wavpack")},
     {QStringLiteral("-err_detect"), QStringLiteral("crccheck")}},
    {"aac.m4a",
     "ffmpeg",
     {kCodec, QStringLiteral("aac"), QStringLiteral("-movflags"), QStringLiteral("+faststart")},
     {}},
    {"lame.mp3", "lame", {}, {}},
    {"pcm.wav", nullptr, {}, {}},
};

const Format& format(const char* file) {
    return *std::find_if(std::begin(kFormats), std::end(kFormats),
                         [file](const Format& f) { return std::strcmp(f.file, file) == 0; });
}

// Where the last block of a WavPack file begins: its header's "wvpk".
qsizetype lastWavpackBlock(const QByteArray& bytes) {
    return bytes.lastIndexOf("wvpk");
}

// Where the first WavPack block in the second half of the file begins.
qsizetype wavpackBlockPastTheMiddle(const QByteArray& bytes) {
    return bytes.indexOf("wvpk", bytes.size() / 2);
}

// Where the first FLAC frame in the second half of the file begins: its sync
// code, 14 bits set and the reserved bit clear.
qsizetype flacFramePastTheMiddle(const QByteArray& bytes) {
    for (qsizetype at = bytes.size() / 2; at + 1 < bytes.size(); ++at) {
        if (static_cast<std::uint8_t>(bytes[at]) == 0xff &&
            (static_cast<std::uint8_t>(bytes[at + 1]) & 0xfe) == 0xf8) {
            return at;
        }
    }
    return -1;
}

// The ways a file is damaged, each as a player meets it.
enum class Damage { GarbageInserted, GarbageOver, LastBlockBroken, CutShort };

QByteArray damaged(const QByteArray& whole, Damage damage) {
    const qsizetype middle = whole.size() / 2;
    QByteArray bytes = whole;
    switch (damage) {
        case Damage::GarbageInserted:
            bytes.insert(middle, noiseBytes(300, 7));
            break;
        case Damage::GarbageOver:
            bytes.replace(middle, 300, noiseBytes(300, 7));
            break;
        case Damage::LastBlockBroken: {
            const qsizetype block = lastWavpackBlock(whole);
            bytes.replace(block + 100, 100, noiseBytes(100, 7));
            break;
        }
        case Damage::CutShort:
            bytes.truncate(whole.size() * 6 / 10);
            break;
    }
    return bytes;
}

// Each line of what a run of duetwave-mix wrote to standard error, but for
// the tests' own report of the segments.
QStringList linesOf(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.removeIf([](const QString& line) {
        return line.startsWith(QLatin1String("duetwave-mix: segments "));
    });
    return lines;
}

// The position of "duetwave-mix: FILE: damaged audio skipped at 4.9 s", or
// nothing when the line is not exactly that.
std::optional<double> skippedAt(const QString& line, const QString& path) {
    static const QRegularExpression shape(
        QStringLiteral("^duetwave-mix: (.*): damaged audio skipped at (\\d+\\.\\d) s$"));
    const QRegularExpressionMatch match = shape.match(line);
    if (!match.hasMatch() || match.captured(1) != path) return std::nullopt;
    return match.captured(2).toDouble();
}

class DamagedFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new QTemporaryDir();
        if (!haveTools()) return;
        const auto chirp = chirpTone(kSeconds, 44100);
        writeWave(file("pcm.wav"), chirp, 44100, 2);
        for (const Format& f : kFormats) {
            if (f.program == nullptr) continue;
            const QString suffix = QFileInfo(QString::fromUtf8(f.file)).suffix();
            const bool lame = std::strcmp(f.program, "lame") == 0;
            writeAll(file(f.file),
                     encodeWithTool(chirp, 44100, QString::fromUtf8(f.program),
                                    lame ? QStringList{QStringLiteral("--quiet"),
                                                       QStringLiteral("IN"), QStringLiteral("OUT")}
                                         : ffmpegEncoding(f.options),
                                    suffix));
        }
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static bool haveTools() { return hasTool("ffmpeg") && hasTool("lame"); }
    static QString file(const char* name) { return folder_->filePath(QString::fromUtf8(name)); }

    void SetUp() override {
        if (!haveTools()) GTEST_SKIP() << "needs the tools of tools/install-deps.sh --test";
    }

    // The file damaged so, under a name of its own.
    static QString damagedCopy(const char* name, Damage damage) {
        const QString path = folder_->filePath(QStringLiteral("damaged %1 %2")
                                                   .arg(static_cast<int>(damage))
                                                   .arg(QString::fromUtf8(name)));
        writeAll(path, damaged(readAll(file(name)), damage));
        return path;
    }

    ToolRun run(const QStringList& arguments, const QStringList& environmentAdded = {}) {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& entry : environmentAdded) {
            environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        }
        tool.setProcessEnvironment(environment);
        tool.start(programDir() + QStringLiteral("/duetwave-mix"), arguments);
        tool.closeWriteChannel();
        return finish(tool);
    }

    // The input as duetwave-mix's decode command writes it, and what it said.
    struct Decoded {
        ToolRun run;
        std::vector<std::int16_t> samples;
        int sampleRateHz = 0;
    };
    Decoded decode(const QString& input) {
        const QString wave = work.filePath(QStringLiteral("decoded.wav"));
        Decoded decoded{run({QStringLiteral("decode"), QStringLiteral("-q"), input, wave}), {}};
        if (decoded.run.exitCode == 0) {
            const WaveFacts facts = readWaveFacts(wave);
            decoded.samples = facts.samples;
            decoded.sampleRateHz = facts.sampleRateHz;
        }
        return decoded;
    }

    // Where the decode, which succeeded, says in its one line that the
    // first skip came; nothing when it failed or said anything else.
    static std::optional<double> theOneSkip(const Decoded& decoded, const QString& input) {
        const QStringList lines = linesOf(decoded.run.standardError);
        if (decoded.run.exitCode != 0 || lines.size() != 1) return std::nullopt;
        return skippedAt(lines.front(), input);
    }

    static QTemporaryDir* folder_;
    QTemporaryDir work;
};

QTemporaryDir* DamagedFiles::folder_ = nullptr;

struct DamageRow {
    const char* name;
    const char* file;
    Damage damage;
    double firstSkipFromSeconds;  // where the first skip may come, at the earliest
    // Whether FFmpeg's decoding is ours throughout: for MPEG audio ours is
    // libmpg123, which may find its way back elsewhere past the garbage.
    bool sameDecoder;
};

// Each damaged file decodes as far as FFmpeg decodes it, samples alike, and
// the decode says once, on standard error, where the first skip came.
TEST_F(DamagedFiles, DamageIsSkippedAsFfmpegSkipsItAndToldOnceWithWhereItCame) {
    const DamageRow rows[] = {
        {"Ogg Vorbis with garbage inserted in its middle", "vorbis.ogg", Damage::GarbageInserted,
         1.0, true},
        {"Ogg Vorbis with garbage over its middle", "vorbis.ogg", Damage::GarbageOver, 1.0, true},
        {"Opus with garbage inserted in its middle", "opus.opus", Damage::GarbageInserted, 1.0,
         true},
        {"Opus with garbage over its middle", "opus.opus", Damage::GarbageOver, 1.0, true},
        {"FLAC with garbage inserted in its middle", "flac.flac", Damage::GarbageInserted, 1.0,
         true},
        {"FLAC with garbage over its middle", "flac.flac", Damage::GarbageOver, 1.0, true},
        {"WavPack with garbage over its middle", "wavpack.wv", Damage::GarbageOver, 1.0, true},
        {"WavPack whose last block is broken", "wavpack.wv", Damage::LastBlockBroken, 3.0, true},
        {"AAC in M4A with garbage over its middle", "aac.m4a", Damage::GarbageOver, 1.0, true},
        {"MP3 with garbage inserted in its middle", "lame.mp3", Damage::GarbageInserted, 1.0,
         false},
    };
    for (const DamageRow& row : rows) {
        SCOPED_TRACE(row.name);
        const QString input = damagedCopy(row.file, row.damage);
        const Decoded ours = decode(input);
        const auto firstSkip = theOneSkip(ours, input);
        ASSERT_TRUE(firstSkip) << ours.run.standardError.toStdString();
        const double decodedSeconds = static_cast<double>(ours.samples.size()) / 2 / 44100;
        EXPECT_GE(*firstSkip, row.firstSkipFromSeconds);
        EXPECT_LE(*firstSkip, decodedSeconds);

        const auto reference = decodeWithFfmpeg(input, 2, format(row.file).decoder);
        ASSERT_TRUE(reference);
        const auto referenceFrames = static_cast<double>(reference->size() / 2);
        EXPECT_NEAR(static_cast<double>(ours.samples.size() / 2), referenceFrames,
                    std::max(2.0 * kMpegFrameSamples, referenceFrames / 100));
        // Up to the damage the two agree; past it too where the decoders are one.
        const auto beforeSkip = static_cast<std::ptrdiff_t>(*firstSkip * 44100 - 4410) * 2;
        ASSERT_GT(beforeSkip, 0);
        EXPECT_GE(psnrDb({ours.samples.begin(), ours.samples.begin() + beforeSkip},
                         {reference->begin(), reference->begin() + beforeSkip}),
                  60.0);
        if (row.sameDecoder) {
            EXPECT_GE(psnrDb(ours.samples, *reference), 90.0);
        }
    }
}

// Damage found only by the checksum of the frame or the block, in files made
// by the formats' own tools: garbage over the middle of a FLAC file, and
// checksums that no longer match what they cover, so that the frame decodes
// without an error. Each is skipped and told once, as FFmpeg's
// decoder skips it when it checks checksums; the same files undamaged decode
// to exactly what was encoded, without a word.
TEST_F(DamagedFiles, DamageOnlyAChecksumFindsIsSkippedAndTold) {
    struct Row {
        const char* name;
        bool flac;  // else WavPack
        enum { None, GarbageOver, ChecksumWrong } damage;
    };
    const Row rows[] = {
        {"FLAC by flac with garbage over its middle", true, Row::GarbageOver},
        {"FLAC by flac whose frame checksum past the middle is wrong", true, Row::ChecksumWrong},
        {"WavPack by wavpack with garbage over its middle", false, Row::GarbageOver},
        {"WavPack by wavpack whose block checksum past the middle is wrong", false,
         Row::ChecksumWrong},
        {"FLAC by flac undamaged", true, Row::None},
        {"WavPack by wavpack undamaged", false, Row::None},
    };
    const auto chirp = chirpTone(kSeconds, 44100);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const char* tool = row.flac ? "flac" : "wavpack";
        if (!hasTool(tool)) GTEST_SKIP() << "no " << tool;
        const QByteArray whole =
            row.flac ? encodeWithTool(chirp, 44100, QStringLiteral("flac"),
                                      {QStringLiteral("--silent"), QStringLiteral("-o"),
                                       QStringLiteral("OUT"), QStringLiteral("IN")},
                                      QStringLiteral("flac"))
                     : encodeWithTool(chirp, 44100, QStringLiteral("wavpack"),
                                      {QStringLiteral("-q"), QStringLiteral("IN"),
                                       QStringLiteral("-o"), QStringLiteral("OUT")},
                                      QStringLiteral("wv"));
        ASSERT_FALSE(whole.isEmpty());
        QByteArray bytes = whole;
        if (row.damage == Row::GarbageOver) {
            bytes.replace(whole.size() / 2, 300, noiseBytes(300, 7));
        } else if (row.damage == Row::ChecksumWrong) {
            // A FLAC frame ends in its CRC-16; a WavPack block's header holds its CRC.
            const qsizetype block = row.flac ? flacFramePastTheMiddle(whole) - 1
                                             : wavpackBlockPastTheMiddle(whole) + 28;
            ASSERT_GT(block, 0);
            bytes[block] = static_cast<char>(bytes[block] ^ 0x5a);
        }
        const QString input =
            work.filePath(QString::fromUtf8(row.flac ? "checked.flac" : "checked.wv"));
        writeAll(input, bytes);

        const Decoded ours = decode(input);
        ASSERT_EQ(ours.run.exitCode, 0) << ours.run.standardError.toStdString();
        if (row.damage == Row::None) {
            EXPECT_EQ(ours.run.standardError, QString());
            EXPECT_TRUE(ours.samples == chirp);
            continue;
        }
        const auto firstSkip = theOneSkip(ours, input);
        ASSERT_TRUE(firstSkip) << ours.run.standardError.toStdString();
        EXPECT_GE(*firstSkip, kSeconds / 2 - 0.2);
        const auto reference = decodeWithFfmpeg(
            input, 2,
            {QStringLiteral("-err_detect"),
             row.flac ? QStringLiteral("crccheck+explode") : QStringLiteral("crccheck")});
        ASSERT_TRUE(reference);
        EXPECT_EQ(ours.samples.size(), reference->size());
        EXPECT_LT(ours.samples.size(), chirp.size());
        EXPECT_GE(psnrDb(ours.samples, *reference), 90.0);
    }
}

// Where the first frame at or past the middle of an MP3 file without tags
// begins.
qsizetype mpegFramePastTheMiddle(const QByteArray& mp3) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(mp3.constData()),
                                 static_cast<std::size_t>(mp3.size()));
    for (qsizetype at = 0; at + 4 <= mp3.size();) {
        const auto header = parseMpegFrameHeader(bytes.subspan(static_cast<std::size_t>(at)));
        if (!header || header->frameBytes == 0) return -1;
        if (at >= mp3.size() / 2) return at;
        at += header->frameBytes;
    }
    return -1;
}

// MP3 frames that carry a check word (lame -p) have it checked: one whose
// side information was changed (its global gain, which decodes to louder or
// softer noise without an error) is skipped, that frame's audio alone, and
// told; the same file undamaged decodes whole, without a word.
TEST_F(DamagedFiles, AnMp3FrameWhoseCheckWordFailsIsSkippedAndTold) {
    const QByteArray whole =
        encodeWithTool(chirpTone(kSeconds, 44100), 44100, QStringLiteral("lame"),
                       {QStringLiteral("--quiet"), QStringLiteral("-p"), QStringLiteral("IN"),
                        QStringLiteral("OUT")},
                       QStringLiteral("mp3"));
    const QString input = work.filePath(QStringLiteral("checked.mp3"));
    writeAll(input, whole);
    const Decoded intact = decode(input);
    ASSERT_EQ(intact.run.exitCode, 0) << intact.run.standardError.toStdString();
    EXPECT_EQ(intact.run.standardError, QString());
    EXPECT_EQ(intact.samples.size(), static_cast<std::size_t>(kSeconds * 44100) * 2);

    const qsizetype frame = mpegFramePastTheMiddle(whole);
    ASSERT_GT(frame, 0);
    QByteArray bytes = whole;
    // Past the header and the check word; bits 41 to 46 of the side
    // information are the first granule's global gain.
    bytes[frame + 6 + 5] = static_cast<char>(bytes[frame + 6 + 5] ^ 0x7e);
    writeAll(input, bytes);
    const Decoded ours = decode(input);
    const auto firstSkip = theOneSkip(ours, input);
    ASSERT_TRUE(firstSkip) << ours.run.standardError.toStdString();
    EXPECT_NEAR(*firstSkip, kSeconds / 2, 0.1);
    EXPECT_EQ(ours.samples.size(), intact.samples.size() - kMpegFrameSamples * 2);
    const auto beforeSkip = static_cast<std::ptrdiff_t>((*firstSkip - 0.1) * 44100) * 2;
    EXPECT_TRUE(std::equal(ours.samples.begin(), ours.samples.begin() + beforeSkip,
                           intact.samples.begin()));
}

// A file that merely stops, as a cut-short download does, ends where it stops,
// as long as FFmpeg decodes it, without a word.
TEST_F(DamagedFiles, AFileCutShortEndsWhereItStopsWithoutAWord) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.file);
        const QString input = damagedCopy(f.file, Damage::CutShort);
        const Decoded ours = decode(input);
        ASSERT_EQ(ours.run.exitCode, 0) << ours.run.standardError.toStdString();
        EXPECT_EQ(ours.run.standardError, QString());
        const auto reference = decodeWithFfmpeg(input, 2, f.decoder);
        ASSERT_TRUE(reference);
        const auto referenceFrames = static_cast<double>(reference->size() / 2);
        EXPECT_NEAR(static_cast<double>(ours.samples.size() / 2), referenceFrames,
                    std::max(2.0 * kMpegFrameSamples, referenceFrames / 100));
        // Ogg loses the page the cut falls in: a second of these small files.
        EXPECT_GT(referenceFrames / 44100, 1.0);
        EXPECT_LT(referenceFrames / 44100, kSeconds * 0.6 + 0.1);
    }
}

// The mix goes on past the damage and succeeds; the terminal says once for
// each damaged input where its first skip came, also where several decoders
// read each input, one for each segment of the mix.
TEST_F(DamagedFiles, TheMixSucceedsAndTellsEachDamagedInputOnce) {
    const QString ogg = damagedCopy("vorbis.ogg", Damage::GarbageOver);
    const QString flac = damagedCopy("flac.flac", Damage::GarbageInserted);
    const QString clean = file("lame.mp3");
    const QString output = work.filePath(QStringLiteral("mix.mp3"));
    const QStringList jobs[] = {{QStringLiteral("-j1")}, {QStringLiteral("-j3")}};
    for (const QStringList& job : jobs) {
        SCOPED_TRACE(job.join(u' ').toStdString());
        const QStringList options = QStringList{QStringLiteral("-q")} + job;
        const QStringList shortSegments{QStringLiteral("DUETWAVE_TEST_SEGMENT_FRAMES=40"),
                                        QStringLiteral("DUETWAVE_TEST_SEGMENT_REPORT=1")};

        const ToolRun one = run(options + QStringList{clean, ogg, output}, shortSegments);
        ASSERT_EQ(one.exitCode, 0) << one.standardError.toStdString();
        EXPECT_EQ(one.standardError.contains(QStringLiteral("segments 1,")), job.front() == "-j1")
            << one.standardError.toStdString();
        const QStringList oneLine = linesOf(one.standardError);
        ASSERT_EQ(oneLine.size(), 1) << one.standardError.toStdString();
        const auto oggSkip = skippedAt(oneLine.front(), ogg);
        ASSERT_TRUE(oggSkip) << oneLine.front().toStdString();
        // Where the decode command says it too.
        EXPECT_EQ(linesOf(decode(ogg).run.standardError).value(0).section(u' ', -2),
                  oneLine.front().section(u' ', -2));

        const ToolRun both = run(options + QStringList{flac, ogg, output}, shortSegments);
        ASSERT_EQ(both.exitCode, 0) << both.standardError.toStdString();
        const QStringList lines = linesOf(both.standardError);
        ASSERT_EQ(lines.size(), 2) << both.standardError.toStdString();
        EXPECT_TRUE(skippedAt(lines[0], flac)) << lines[0].toStdString();
        EXPECT_EQ(skippedAt(lines[1], ogg), oggSkip) << lines[1].toStdString();

        const ToolRun none = run(options + QStringList{clean, file("flac.flac"), output});
        ASSERT_EQ(none.exitCode, 0);
        EXPECT_EQ(none.standardError, QString());
    }
}

// A RIFF WAVE file of 16-bit PCM, with a fact chunk before the data and tag
// chunks after it where asked.
QByteArray waveWithChunks(const std::vector<std::int16_t>& samples, int sampleRateHz, int channels,
                          bool fact, bool tagsAfter) {
    const auto le32 = [](std::uint32_t value) {
        QByteArray bytes(4, '\0');
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
        return bytes;
    };
    const auto chunk = [&](const char* id, const QByteArray& body) {
        QByteArray bytes = QByteArray(id, 4) + le32(static_cast<std::uint32_t>(body.size())) + body;
        if (body.size() % 2 != 0) bytes.append('\0');
        return bytes;
    };
    const QByteArray header = pcmWaveHeader(0, sampleRateHz, channels, 16);
    QByteArray body = chunk("fmt ", header.mid(20, 16));
    const auto frames = static_cast<std::uint32_t>(samples.size() / channels);
    if (fact) body += chunk("fact", le32(frames));
    body += chunk("data", QByteArray(reinterpret_cast<const char*>(samples.data()),
                                     static_cast<qsizetype>(samples.size() * 2)));
    if (tagsAfter) {
        body += chunk("LIST", QByteArray("INFOINAM") + le32(5) + QByteArray("tone\0\0", 6));
        body += chunk("id3 ", QByteArray("ID3\x03\0\0\0\0\0\0", 10));
    }
    return QByteArray("RIFF") + le32(static_cast<std::uint32_t>(body.size() + 4)) +
           QByteArray("WAVE") + body;
}

// PCM at any rate and channel count the decoders deliver decodes sample for
// sample, and mixes with a 44.1 kHz input, silently, into the mix's format.
TEST_F(DamagedFiles, InputsAtEveryRateAndChannelCountDecodeExactlyAndMix) {
    struct RateRow {
        int sampleRateHz;
        int channels;
        bool fact;
        bool tagsAfter;
    };
    const RateRow rows[] = {
        {1000, 1, false, false},   {1000, 1, true, false},   {1000, 1, false, true},
        {1000, 2, true, true},     {4000, 2, false, false},  {7350, 1, false, false},
        {96000, 2, false, false},  {192000, 2, true, false}, {384000, 1, false, false},
        {384000, 6, false, false}, {1000, 6, false, true},
    };
    for (const RateRow& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << row.sampleRateHz << " Hz, " << row.channels << " channels, fact "
                     << row.fact << ", tags after " << row.tagsAfter);
        const auto tone =
            sineTone(1.5, row.sampleRateHz, row.channels, std::min(440.0, row.sampleRateHz / 10.0));
        const QString input = work.filePath(QStringLiteral("rate.wav"));
        writeAll(input,
                 waveWithChunks(tone, row.sampleRateHz, row.channels, row.fact, row.tagsAfter));
        const Decoded ours = decode(input);
        ASSERT_EQ(ours.run.exitCode, 0) << ours.run.standardError.toStdString();
        EXPECT_EQ(ours.run.standardError, QString());
        if (row.channels <= 2) {
            EXPECT_EQ(ours.samples, tone);
        } else {
            EXPECT_EQ(ours.samples.size(), tone.size() / row.channels * 2);
        }

        const QString output = work.filePath(QStringLiteral("mix.mp3"));
        const ToolRun mix = run({QStringLiteral("-q"), input, file("lame.mp3"), output});
        ASSERT_EQ(mix.exitCode, 0) << mix.standardError.toStdString();
        EXPECT_EQ(mix.standardError, QString());
        const Decoded back = decode(output);
        ASSERT_EQ(back.run.exitCode, 0);
        // lame encodes what is above 48 kHz at 48 kHz.
        EXPECT_EQ(back.sampleRateHz, row.sampleRateHz > 48000 ? 48000 : 44100);
        EXPECT_NEAR(static_cast<double>(back.samples.size()) / 2 / back.sampleRateHz, kSeconds,
                    0.05);
    }
}

}  // namespace
}  // namespace duetwave
