// MPEG audio in the shapes other programs write: free-format streams of all
// three layers, single frames before trailing tags, MPEG inside RIFF WAVE,
// streams that switch between mono and stereo, and a module whose samples
// look like frames. Each is decoded and compared sample by sample with an
// independent decoder, and mixed end to end through duetwave-mix and through
// the window's job.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <libopenmpt/libopenmpt.hpp>

#include "mixing/bass.h"
#include "mixing/mixingjob.h"
#include "mixing/mpegwave.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/fakes.h"
#include "tests/support/mpegfixtures.h"

namespace duetwave {
namespace {

using namespace duetwave::testing;

constexpr std::size_t kLayerThreeFrameSamples = 1152;
// What lame's decoder leaves out at the start of a stream without an Info tag.
constexpr std::size_t kLameDecoderDelaySamples = 529;

// The fixtures, made once: lame and ffmpeg are the slow part.
class MpegFormats : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new QTemporaryDir();
        if (!hasTool("lame") || !hasTool("ffmpeg")) return;
        const QByteArray tone = lameTone(1.0, 44100, 2, 440);
        write("tone.mp3", tone);
        write("free format.mp3", lameTone(1.0, 44100, 2, 440,
                                          {QStringLiteral("--freeformat"), QStringLiteral("-b"),
                                           QStringLiteral("200")}));
        // 48 kHz keeps every frame of layers I and II one length, unpadded.
        const QByteArray layerTwo = ffmpegLayerTwoTone(1.0, 48000, 2, 440, 192);
        write("layer two.mp2", layerTwo);
        write("free format.mp2", asFreeFormat(layerTwo));
        const QByteArray layerOne = layerOneFrames(125, 48000, 2, 440, 6);
        write("layer one.mp1", layerOne);
        write("free format.mpa", asFreeFormat(layerOne));

        const auto frames = splitFrames(lameTone(0.02, 44100, 2, 440, {QStringLiteral("-t")}));
        const QByteArray oneFrame = frames.empty() ? QByteArray() : frames.front();
        write("one frame id3v1.mp3", oneFrame + id3v1Tag());
        write("one frame ape.mp3", oneFrame + apeTag(true));
        write("one frame lyrics.mp3", oneFrame + lyrics3v2Tag() + id3v1Tag());

        const QByteArray plain = lameTone(1.0, 44100, 2, 440, {QStringLiteral("-t")});
        write("riff with info tag.wav", mpegInRiffWave(tone, kWaveFormatMpegLayer3, 44100, 2));
        write("riff without info tag.mp3", mpegInRiffWave(plain, kWaveFormatMpegLayer3, 44100, 2));
        write("riff layer two.wav", mpegInRiffWave(layerTwo, kWaveFormatMpeg, 48000, 2));

        const QByteArray mono = lameTone(1.0, 44100, 1, 440, {QStringLiteral("-t")});
        const QByteArray stereo = lameTone(1.0, 44100, 2, 660, {QStringLiteral("-t")});
        write("mono then stereo.mp3", mono + stereo);
        write("stereo then mono.mp3", stereo + mono);

        write("frames in its samples.669", composer669Module(pulseWaveLikeFrames(8, false)));
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static QString file(const char* name) { return folder_->filePath(QString::fromUtf8(name)); }
    static void write(const char* name, const QByteArray& bytes) { writeAll(file(name), bytes); }

    void SetUp() override {
        if (!hasTool("lame") || !hasTool("ffmpeg")) GTEST_SKIP() << "needs lame and ffmpeg";
    }

    static QTemporaryDir* folder_;
};

QTemporaryDir* MpegFormats::folder_ = nullptr;

enum class Reference { Ffmpeg, Lame };

struct ReferenceRow {
    const char* name;
    const char* file;
    Reference reference;
    const char* referenceFile;  // what the reference decodes: the file itself or its twin
    int channels;
    std::size_t referenceSkip;  // samples a frame the reference leaves out at the start
    bool layerThree;
};

TEST_F(MpegFormats, EveryShapeDecodesAsTheIndependentDecodersDecodeIt) {
    const ReferenceRow rows[] = {
        {"lame's layer III, as ffmpeg decodes it", "tone.mp3", Reference::Ffmpeg, "tone.mp3", 2, 0,
         true},
        {"lame's layer III, as lame decodes it", "tone.mp3", Reference::Lame, "tone.mp3", 2, 0,
         true},
        // ffmpeg reads no free-format stream; lame does, and for layers I and
        // II ffmpeg decodes the same frames with their bitrate written in.
        {"free-format layer III", "free format.mp3", Reference::Lame, "free format.mp3", 2, 0,
         true},
        {"free-format layer II", "free format.mp2", Reference::Ffmpeg, "layer two.mp2", 2, 0,
         false},
        {"free-format layer I", "free format.mpa", Reference::Ffmpeg, "layer one.mp1", 2, 0, false},
        {"layer II", "layer two.mp2", Reference::Ffmpeg, "layer two.mp2", 2, 0, false},
        {"layer I", "layer one.mp1", Reference::Ffmpeg, "layer one.mp1", 2, 0, false},
        // ffmpeg refuses a file of one frame; lame drops its decoder delay.
        {"one frame before an ID3v1 tag", "one frame id3v1.mp3", Reference::Lame,
         "one frame id3v1.mp3", 2, kLameDecoderDelaySamples, true},
        {"one frame before an APE tag", "one frame ape.mp3", Reference::Lame, "one frame ape.mp3",
         2, kLameDecoderDelaySamples, true},
        {"one frame before Lyrics3 and ID3v1 tags", "one frame lyrics.mp3", Reference::Lame,
         "one frame lyrics.mp3", 2, kLameDecoderDelaySamples, true},
        // ffmpeg trims no RIFF-wrapped stream by its Info tag: the bare stream
        // is the reference there.
        {"RIFF WAVE layer III with an Info tag", "riff with info tag.wav", Reference::Ffmpeg,
         "tone.mp3", 2, 0, true},
        {"RIFF WAVE layer III without one, named .mp3", "riff without info tag.mp3",
         Reference::Ffmpeg, "riff without info tag.mp3", 2, 0, true},
        {"RIFF WAVE layer II", "riff layer two.wav", Reference::Ffmpeg, "riff layer two.wav", 2, 0,
         false},
        {"mono, then stereo, in the first frame's mono", "mono then stereo.mp3", Reference::Ffmpeg,
         "mono then stereo.mp3", 1, 0, true},
    };
    for (const ReferenceRow& row : rows) {
        SCOPED_TRACE(row.name);
        const ProgramDecoding ours = decodeWithTheProgram(file(row.file));
        ASSERT_TRUE(ours.converted) << ours.messages.join(u'\n').toStdString();
        EXPECT_EQ(ours.channelType, kChannelTypeMpeg);
        EXPECT_EQ(ours.channels, row.channels);
        const QString referenceFile = file(row.referenceFile);
        const auto reference = row.reference == Reference::Ffmpeg
                                   ? decodeWithFfmpeg(referenceFile, row.channels)
                                   : decodeWithLame(referenceFile);
        ASSERT_TRUE(reference);
        const std::size_t skip = row.referenceSkip * static_cast<std::size_t>(row.channels);
        EXPECT_GE(psnrDb(ours.samples, *reference, skip), kConformancePsnrDb);
        if (row.layerThree) {
            EXPECT_GE(ours.samples.size(), reference->size());
            EXPECT_LE(ours.samples.size(),
                      reference->size() + 2 * kLayerThreeFrameSamples * row.channels);
        } else {
            EXPECT_EQ(ours.samples.size(), reference->size());
        }
    }
}

TEST_F(MpegFormats, AStreamThatTurnsMonoKeepsItsStereoLayoutWithTheMonoPartOnBothSides) {
    const ProgramDecoding ours = decodeWithTheProgram(file("stereo then mono.mp3"));
    ASSERT_TRUE(ours.converted);
    ASSERT_EQ(ours.channels, 2);
    EXPECT_NEAR(ours.seconds(), 2.0, 0.1);
    // The stereo part as ffmpeg decodes it; ffmpeg turns the mono part to
    // stereo 3 dB quieter, which is a choice, not a reference.
    const auto reference = decodeWithFfmpeg(file("stereo then mono.mp3"), 2);
    ASSERT_TRUE(reference);
    const std::size_t stereoPart = 44100 * 2;
    const std::vector<std::int16_t> oursFirst(ours.samples.begin(),
                                              ours.samples.begin() + stereoPart);
    const std::vector<std::int16_t> referenceFirst(reference->begin(),
                                                   reference->begin() + stereoPart);
    EXPECT_GE(psnrDb(oursFirst, referenceFirst), kConformancePsnrDb);
    const std::vector<std::int16_t> stereoMiddle(oursFirst.begin() + 20000,
                                                 oursFirst.end() - 20000);
    EXPECT_NEAR(zeroCrossingFrequency(stereoMiddle, 2, 1, 44100), 660.0, 10.0);
    const std::vector<std::int16_t> monoPart(ours.samples.end() - 44100, ours.samples.end() - 4000);
    for (std::size_t i = 0; i + 1 < monoPart.size(); i += 2) {
        ASSERT_EQ(monoPart[i], monoPart[i + 1]) << "at sample " << i;
    }
    EXPECT_NEAR(zeroCrossingFrequency(monoPart, 2, 0, 44100), 440.0, 10.0);
    EXPECT_LE(*std::max_element(ours.samples.begin(), ours.samples.end()), 0.55 * 32767);
}

TEST_F(MpegFormats, AModuleWhoseSamplesLookLikeFramesDecodesAsTheModuleForItsWholeLength) {
    const QByteArray bytes = readAll(file("frames in its samples.669"));
    std::ostream silent(nullptr);
    const double moduleSeconds =
        openmpt::module(bytes.constData(), static_cast<std::size_t>(bytes.size()), silent)
            .get_duration_seconds();
    ASSERT_GT(moduleSeconds, 3.0);
    const ProgramDecoding ours = decodeWithTheProgram(file("frames in its samples.669"));
    ASSERT_TRUE(ours.converted);
    EXPECT_EQ(ours.channelType, kChannelTypeModule);
    EXPECT_EQ(ours.sampleRateHz, 44100);
    EXPECT_NEAR(ours.seconds(), moduleSeconds, 0.1);
}

// The shapes to mix, each with how long it plays (0: as long as libopenmpt says).
struct MixRow {
    const char* file;
    double seconds;
};
const MixRow kMixRows[] = {
    {"free format.mp3", 1.0},        {"free format.mp2", 1.0},
    {"free format.mpa", 1.0},        {"one frame id3v1.mp3", 0.03},
    {"one frame ape.mp3", 0.03},     {"one frame lyrics.mp3", 0.03},
    {"riff with info tag.wav", 1.0}, {"riff without info tag.mp3", 1.0},
    {"riff layer two.wav", 1.0},     {"frames in its samples.669", 0},
};

double expectedSeconds(const MixRow& row, const QString& path) {
    if (row.seconds > 0) return row.seconds;
    const QByteArray bytes = readAll(path);
    std::ostream silent(nullptr);
    return openmpt::module(bytes.constData(), static_cast<std::size_t>(bytes.size()), silent)
        .get_duration_seconds();
}

TEST_F(MpegFormats, EachShapeMixesWithAToneThroughDuetwaveMix) {
    const QTemporaryDir outputs, temporaryBase;
    for (const MixRow& row : kMixRows) {
        SCOPED_TRACE(row.file);
        // A quarter-second tone, so the shape sets the length unless it is shorter.
        const QString blip = outputs.filePath(QStringLiteral("blip.mp3"));
        writeMp3Tone(blip, 0.25, 44100, 2, 660);
        const QString mix = outputs.filePath(QStringLiteral("mix.mp3"));
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temporaryBase.path());
        tool.setProcessEnvironment(environment);
        tool.start(qEnvironmentVariable("DUETWAVE_PROGRAM_DIR") + QStringLiteral("/duetwave-mix"),
                   {file(row.file), blip, mix});
        ASSERT_TRUE(tool.waitForFinished(120000));
        const QString said = QString::fromLocal8Bit(tool.readAllStandardError());
        EXPECT_EQ(tool.exitCode(), 0) << said.toStdString();
        EXPECT_TRUE(said.isEmpty()) << said.toStdString();
        const double seconds = std::max(expectedSeconds(row, file(row.file)), 0.25);
        // lame's gapless decoding of the mix adds at most a frame's worth.
        EXPECT_NEAR(decodeWithTheProgram(mix).seconds(), seconds, 0.05);
        EXPECT_TRUE(QDir(temporaryBase.path())
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                        .isEmpty());
        QFile::remove(mix);
    }
}

TEST_F(MpegFormats, EachShapeMixesWithAToneThroughTheWindowsJob) {
    const QTemporaryDir outputs, programFolder, temporaryBase;
    LocalFiles files;
    const auto library = makeDecodingLayer(files);
    library->BASS_Init(0, 44100, 0, nullptr, nullptr);
    for (const MixRow& row : kMixRows) {
        SCOPED_TRACE(row.file);
        // The shape second, so that the first input sets nothing it relies on.
        const QString blip = outputs.filePath(QStringLiteral("blip.mp3"));
        writeMp3Tone(blip, 0.25, 44100, 2, 660);
        const QString mix = outputs.filePath(QStringLiteral("mix.mp3"));
        FakeJobWindow window(blip, file(row.file));
        ScriptedFileDialog dialog;
        dialog.answers << mix;
        RecordingProgress progress;
        RecordingMessageSink messages;
        CountingEventPump pump;
        FakeClock clock;
        clock.stepPerReading = 0.25;
        WaveConverter converter(*library, pump, files);
        MixingJob job(JobServices{window, dialog, progress, messages, pump, clock, converter, files,
                                  QStringLiteral("job"), programFolder.path(), temporaryBase.path(),
                                  0});
        ASSERT_EQ(job.run(), JobOutcome::Done) << messages.texts().join(u'\n').toStdString();
        EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Done.")});
        const double seconds = std::max(expectedSeconds(row, file(row.file)), 0.25);
        EXPECT_NEAR(decodeWithTheProgram(mix).seconds(), seconds, 0.05);
        EXPECT_FALSE(QFileInfo::exists(job.lastWorkFolder()));
        QFile::remove(mix);
    }
}

}  // namespace
}  // namespace duetwave
