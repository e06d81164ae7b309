// duetwave-mix's options of the mix, as a user runs them: levels of 0 dB
// are the window's bytes; each level measured in the output against a mix
// computed here; the delayed input's first sound; saturation and the line
// that tells of it; each bit rate and VBR quality on one core or three; and
// options refused for what is wrong with them. The output is decoded by
// ffmpeg, which leaves out the encoder's delay and padding as the Info tag
// gives them, so that its samples line up with the mix's.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>

#include "core/decoders/mpegprobe.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/mpegfixtures.h"
#include "tests/support/printing.h"
#include "tests/support/tooltest.h"

namespace duetwave {
namespace {

using namespace duetwave::testing;

constexpr int kRateHz = 44100;

// A level's factor as a user reads the options: 0 dB halves.
double factorOf(double db) {
    return 0.5 * std::pow(10.0, db / 20);
}

// The mix of two inputs of one length at levels, as a sound engineer would
// compute it: each input scaled, the sum held at the 16-bit limits.
struct ReferenceMix {
    std::vector<std::int16_t> samples;
    std::int64_t clippedValues = 0;
};
ReferenceMix referenceMix(const std::vector<std::int16_t>& first,
                          const std::vector<std::int16_t>& second, double firstDb,
                          double secondDb) {
    ReferenceMix mix;
    for (std::size_t i = 0; i < first.size(); ++i) {
        const double sum =
            std::round(first[i] * factorOf(firstDb) + second[i] * factorOf(secondDb));
        mix.clippedValues += sum > 32767 || sum < -32768;
        mix.samples.push_back(static_cast<std::int16_t>(std::clamp(sum, -32768.0, 32767.0)));
    }
    return mix;
}

// The amplitude of one frequency in the left channel of stereo samples, over
// the middle of them (the ends are the encoder's to smear).
double amplitudeAt(const std::vector<std::int16_t>& stereo, double frequencyHz) {
    const std::size_t frames = stereo.size() / 2;
    const std::size_t from = frames / 5, to = frames - frames / 5;
    double re = 0, im = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double phase = 2 * std::numbers::pi * frequencyHz * static_cast<double>(i) / kRateHz;
        re += stereo[2 * i] * std::cos(phase);
        im += stereo[2 * i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

double rms(const std::vector<std::int16_t>& samples) {
    double sum = 0;
    for (const std::int16_t v : samples) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

double dB(double ratio) {
    return 20 * std::log10(ratio);
}

// The index of the first value louder than threshold; -1 for none.
std::ptrdiff_t firstLouder(const std::vector<std::int16_t>& samples, int threshold) {
    const auto at = std::find_if(samples.begin(), samples.end(),
                                 [threshold](std::int16_t v) { return std::abs(v) > threshold; });
    return at == samples.end() ? -1 : at - samples.begin();
}

// What the frames of an MP3 file say: the encoder's tag ("Info" for a
// constant bit rate, "Xing" for a variable one) and the bit rates of the
// frames of audio after it.
struct Mp3Facts {
    QByteArray tag;
    std::set<int> bitRatesKbps;
    int frames = 0;
};
Mp3Facts mp3Facts(const QByteArray& file) {
    Mp3Facts facts;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.constData());
    const auto size = static_cast<std::size_t>(file.size());
    for (std::size_t at = 0; at + 4 <= size;) {
        const auto header = parseMpegFrameHeader(std::span(bytes + at, size - at));
        if (!header || header->frameBytes == 0) break;
        const QByteArray frame = file.mid(static_cast<qsizetype>(at), header->frameBytes);
        if (at == 0 && (frame.contains("Info") || frame.contains("Xing"))) {
            facts.tag = frame.contains("Info") ? "Info" : "Xing";
        } else {
            facts.bitRatesKbps.insert(header->bitrateKbps);
            ++facts.frames;
        }
        at += static_cast<std::size_t>(header->frameBytes);
    }
    return facts;
}

class MixOptionsTest : public ::testing::Test {
  protected:
    ToolRun run(const QStringList& arguments, const QStringList& environmentAdded = {}) {
        return runTheTool(QStringList{QStringLiteral("-q")} + arguments, work.path(),
                          temporaryBase.path(), environmentAdded);
    }
    QString file(const QString& name) const { return work.filePath(name); }
    QString wave(const QString& name, const std::vector<std::int16_t>& samples, int channels = 2) {
        writeWave(file(name), samples, kRateHz, channels);
        return name;
    }
    std::vector<std::int16_t> decoded(const QString& name, int channels = 2) {
        const auto samples = decodeWithFfmpeg(file(name), channels);
        EXPECT_TRUE(samples.has_value()) << name.toStdString();
        return samples.value_or(std::vector<std::int16_t>{});
    }

    QTemporaryDir work, temporaryBase;
};

// Short segments, so that a mix of a few seconds would be encoded on
// several cores where it may.
const QString kShortSegments = QStringLiteral("DUETWAVE_TEST_SEGMENT_FRAMES=50");

TEST_F(MixOptionsTest, LevelsOfZeroDbAndTheDefaultRulesAreTheWindowsBytesOnAnyCores) {
    const QString first = wave(QStringLiteral("a.wav"), sineTone(3.5, kRateHz, 2, 440, 0.6));
    const QString second = wave(QStringLiteral("b.wav"), sineTone(2.5, kRateHz, 2, 660, 0.6));
    for (const QStringList& stage :
         {QStringList{QStringLiteral("merge"), first, second, QStringLiteral("w.wav")},
          QStringList{QStringLiteral("encode"), QStringLiteral("w.wav"),
                      QStringLiteral("window.mp3")}}) {
        ASSERT_EQ(run(stage).exitCode, 0);
    }
    const QByteArray window = readAll(file(QStringLiteral("window.mp3")));
    for (const QString& jobs : {QStringLiteral("1"), QStringLiteral("3")}) {
        SCOPED_TRACE(jobs.toStdString());
        const ToolRun mix =
            run({QStringLiteral("-j"), jobs, QStringLiteral("--first-gain"), QStringLiteral("0"),
                 QStringLiteral("--second-gain=-0dB"), QStringLiteral("--delay"),
                 QStringLiteral("0"), QStringLiteral("--length"), QStringLiteral("longest"), first,
                 second, QStringLiteral("mix.mp3")},
                {kShortSegments});
        ASSERT_EQ(mix.exitCode, 0) << mix.standardError.toStdString();
        EXPECT_EQ(mix.standardError, QString());
        EXPECT_SAME_BYTES(readAll(file(QStringLiteral("mix.mp3"))), window);
    }
}

TEST_F(MixOptionsTest, EachInputsLevelIsMeasuredInTheOutputAsInAMixComputedHere) {
    const auto firstTone = sineTone(2, kRateHz, 2, 440, 0.4);
    const auto secondTone = sineTone(2, kRateHz, 2, 1000, 0.3);
    const QString first = wave(QStringLiteral("a.wav"), firstTone);
    const QString second = wave(QStringLiteral("b.wav"), secondTone);
    struct Row {
        QString firstGain, secondGain;
        double firstDb, secondDb;
    };
    const Row rows[] = {
        {QStringLiteral("-6dB"), QStringLiteral("+3.5 dB"), -6, 3.5},
        {QStringLiteral("-12"), QStringLiteral("0"), -12, 0},
        {QStringLiteral("+6"), QStringLiteral("-20 DB"), 6, -20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((row.firstGain + QStringLiteral(" and ") + row.secondGain).toStdString());
        const ToolRun mix =
            run({QStringLiteral("--first-gain"), row.firstGain, QStringLiteral("--second-gain"),
                 row.secondGain, first, second, QStringLiteral("mix.mp3")});
        ASSERT_EQ(mix.exitCode, 0) << mix.standardError.toStdString();
        // The reference through the same encoder, which has a level of its own.
        writeWave(file(QStringLiteral("reference.wav")),
                  referenceMix(firstTone, secondTone, row.firstDb, row.secondDb).samples, kRateHz,
                  2);
        ASSERT_TRUE(runTool(
            QStringLiteral("lame"),
            {QStringLiteral("--quiet"), QStringLiteral("-h"), file(QStringLiteral("reference.wav")),
             file(QStringLiteral("reference.mp3"))}));
        const auto reference = decoded(QStringLiteral("reference.mp3"));
        const auto output = decoded(QStringLiteral("mix.mp3"));
        ASSERT_EQ(output.size(), reference.size());
        for (const double hz : {440.0, 1000.0}) {
            EXPECT_NEAR(dB(amplitudeAt(output, hz) / amplitudeAt(reference, hz)), 0, 0.1)
                << hz << " Hz";
        }
        EXPECT_NEAR(dB(rms(output) / rms(reference)), 0, 0.1);
    }
}

// The onset is where a mix computed here has it, to a sample or two (an MP3
// smears a sharp onset that little).
TEST_F(MixOptionsTest, TheLaterInputsFirstSoundIsAtTheDelayEitherWay) {
    const auto silence = std::vector<std::int16_t>(2 * kRateHz, 0);
    const auto tone = sineTone(1, kRateHz, 1, 1000, 0.5);
    const QString quiet = wave(QStringLiteral("silence.wav"), silence, 1);
    const QString sound = wave(QStringLiteral("tone.wav"), tone, 1);
    struct Row {
        const char* delay;
        QString first, second;
    };
    const Row rows[] = {{"0.25", quiet, sound}, {"-0.25", sound, quiet}, {"1.5s", quiet, sound}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.delay);
        const ToolRun mix = run({QStringLiteral("--delay"), QString::fromLatin1(row.delay),
                                 row.first, row.second, QStringLiteral("mix.mp3")});
        ASSERT_EQ(mix.exitCode, 0) << mix.standardError.toStdString();
        const double seconds = std::abs(std::atof(row.delay));
        std::vector<std::int16_t> reference(static_cast<std::size_t>(seconds * kRateHz), 0);
        for (const std::int16_t v : tone) reference.push_back(static_cast<std::int16_t>(v / 2));
        const auto output = decoded(QStringLiteral("mix.mp3"), 1);
        EXPECT_LE(std::abs(firstLouder(output, 100) - firstLouder(reference, 100)), 2);
        EXPECT_EQ(output.size(), std::max(silence.size(), reference.size()));
    }
}

TEST_F(MixOptionsTest, ClippingSaturatesIsToldAndLoweringTheGainsAsToldEndsIt) {
    const auto firstTone = sineTone(2, kRateHz, 2, 440, 0.9);
    const auto secondTone = sineTone(2, kRateHz, 2, 660, 0.9);
    const QString first = wave(QStringLiteral("a.wav"), firstTone);
    const QString second = wave(QStringLiteral("b.wav"), secondTone);
    const ToolRun loud = run({QStringLiteral("--first-gain=+6"), QStringLiteral("--second-gain"),
                              QStringLiteral("+4"), first, second, QStringLiteral("loud.mp3")});
    ASSERT_EQ(loud.exitCode, 0) << loud.standardError.toStdString();
    static const QRegularExpression told(QStringLiteral(
        "^duetwave-mix: the mix clipped (\\d+) samples at the 16-bit limits; lower both gains by "
        "(\\d+\\.\\d) dB to avoid it\\n$"));
    const auto line = told.match(loud.standardError);
    ASSERT_TRUE(line.hasMatch()) << loud.standardError.toStdString();
    const auto reference = referenceMix(firstTone, secondTone, 6, 4);
    EXPECT_EQ(line.captured(1).toLongLong(), reference.clippedValues);

    // Held at the limits, the output is the saturated mix; wrapped, it would
    // swing to the other limit wherever a sum passed one.
    std::vector<std::int16_t> wrapped;
    for (std::size_t i = 0; i < firstTone.size(); ++i) {
        const auto sum =
            static_cast<long>(std::round(firstTone[i] * factorOf(6) + secondTone[i] * factorOf(4)));
        wrapped.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(sum & 0xffff)));
    }
    const auto output = decoded(QStringLiteral("loud.mp3"));
    EXPECT_GT(psnrDb(output, reference.samples), psnrDb(output, wrapped) + 10);
    EXPECT_GT(psnrDb(output, reference.samples), 30);

    const double lowerBy = line.captured(2).toDouble();
    const ToolRun lowered = run({QStringLiteral("--first-gain"), QString::number(6 - lowerBy),
                                 QStringLiteral("--second-gain"), QString::number(4 - lowerBy),
                                 first, second, QStringLiteral("lowered.mp3")});
    EXPECT_EQ(lowered.exitCode, 0);
    EXPECT_EQ(lowered.standardError, QString());
    EXPECT_EQ(referenceMix(firstTone, secondTone, 6 - lowerBy, 4 - lowerBy).clippedValues, 0);
}

// Each runs on one encoder, whatever -j says: the bytes must not depend on it.
TEST_F(MixOptionsTest, EachBitRateAndVbrQualityGiveThatRateAndTheSameBytesOnOneCoreOrThree) {
    const QString first = wave(QStringLiteral("a.wav"), chirpTone(4, kRateHz));
    const QString second = wave(QStringLiteral("b.wav"), sineTone(3, kRateHz, 2, 523, 0.3));
    QStringList settings;
    for (const int kbps : {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320})
        settings << QStringLiteral("-b%1").arg(kbps);
    settings << QStringLiteral("-V0") << QStringLiteral("-V4") << QStringLiteral("-V9");
    for (const QString& setting : settings) {
        SCOPED_TRACE(setting.toStdString());
        QByteArray bytes[2];
        for (int k = 0; k < 2; ++k) {
            const ToolRun mix =
                run({QStringLiteral("-j"), k == 0 ? QStringLiteral("1") : QStringLiteral("3"),
                     setting, first, second, QStringLiteral("mix.mp3")},
                    {kShortSegments});
            ASSERT_EQ(mix.exitCode, 0) << mix.standardError.toStdString();
            bytes[k] = readAll(file(QStringLiteral("mix.mp3")));
        }
        EXPECT_SAME_BYTES(bytes[1], bytes[0]);
        const Mp3Facts facts = mp3Facts(bytes[0]);
        EXPECT_GT(facts.frames, 60);
        if (setting.startsWith(QStringLiteral("-b"))) {
            // A frame of the lowest rates is too small for lame's tag.
            EXPECT_NE(facts.tag, QByteArray("Xing"));
            EXPECT_EQ(facts.bitRatesKbps, std::set<int>{setting.mid(2).toInt()});
        } else {
            EXPECT_EQ(facts.tag, QByteArray("Xing"));
            EXPECT_GT(facts.bitRatesKbps.size(), 1u);
        }
    }
    // The encoder's stage alone takes them too.
    ASSERT_EQ(run({QStringLiteral("merge"), first, second, QStringLiteral("w.wav")}).exitCode, 0);
    ASSERT_EQ(run({QStringLiteral("--bitrate"), QStringLiteral("256"), QStringLiteral("encode"),
                   QStringLiteral("w.wav"), QStringLiteral("w.mp3")})
                  .exitCode,
              0);
    EXPECT_EQ(mp3Facts(readAll(file(QStringLiteral("w.mp3")))).bitRatesKbps, std::set<int>{256});
}

TEST_F(MixOptionsTest, OptionsOutOfRangeOrInConflictAreRefusedNamingTheOption) {
    struct Row {
        QStringList arguments;
        const char* named;
    };
    const QStringList mix{QStringLiteral("a.mp3"), QStringLiteral("b.mp3"),
                          QStringLiteral("out.mp3")};
    const Row rows[] = {
        {{QStringLiteral("--first-gain"), QStringLiteral("loud")}, "--first-gain"},
        {{QStringLiteral("--second-gain=30")}, "--second-gain"},
        {{QStringLiteral("--first-gain"), QStringLiteral("-97dB")}, "--first-gain"},
        {{QStringLiteral("--second-gain"), QStringLiteral("nan")}, "--second-gain"},
        {{QStringLiteral("--delay"), QStringLiteral("soon")}, "--delay"},
        {{QStringLiteral("--delay=-3601")}, "--delay"},
        {{QStringLiteral("--length"), QStringLiteral("middle")}, "--length"},
        {{QStringLiteral("-b"), QStringLiteral("100")}, "-b"},
        {{QStringLiteral("--bitrate=8")}, "--bitrate"},
        {{QStringLiteral("-V10")}, "-V"},
        {{QStringLiteral("--vbr"), QStringLiteral("-1")}, "--vbr"},
        {{QStringLiteral("-b"), QStringLiteral("192"), QStringLiteral("-V"), QStringLiteral("2")},
         "-b and -V"},
        {{QStringLiteral("--vbr=0"), QStringLiteral("--bitrate=320")}, "--vbr and --bitrate"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(u' ').toStdString());
        const ToolRun refused = run(row.arguments + mix);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_TRUE(refused.standardError.contains(QString::fromLatin1(row.named)))
            << refused.standardError.toStdString();
        EXPECT_TRUE(refused.standardError.contains(QStringLiteral("--help")));
    }
    // A value left out at the end is missing, not the next file.
    const ToolRun missing = run(mix + QStringList{QStringLiteral("--delay")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.standardError.contains(QStringLiteral("--delay needs a value")));

    // The stages mix as the window does; only 'encode' runs the encoder.
    const Row stages[] = {
        {{QStringLiteral("--first-gain"), QStringLiteral("-6"), QStringLiteral("merge"),
          QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("o.wav")},
         "'merge' takes no --first-gain"},
        {{QStringLiteral("--length=first"), QStringLiteral("encode"), QStringLiteral("a.wav"),
          QStringLiteral("o.mp3")},
         "'encode' takes no --length"},
        {{QStringLiteral("-V2"), QStringLiteral("decode"), QStringLiteral("a.mp3"),
          QStringLiteral("o.wav")},
         "'decode' takes no -V"},
    };
    for (const Row& row : stages) {
        SCOPED_TRACE(row.named);
        const ToolRun refused = run(row.arguments);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_TRUE(refused.standardError.contains(QString::fromLatin1(row.named)))
            << refused.standardError.toStdString();
    }
    EXPECT_TRUE(QDir(work.path()).entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace duetwave
