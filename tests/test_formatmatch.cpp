// Bringing two decoded WAV files to one format: the right speed and pitch
// after a change of rate and channels, other sample widths, files of equal
// format left alone, and failures that leave the files as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/floor/failure.h"
#include "core/match/formatmatch.h"
#include "core/pipeline/stage.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/failingfiles.h"
#include "tests/support/fakes.h"

namespace duetwave {
namespace {

using testing::readAll;
using testing::sineTone;
using testing::waveSamples;
using testing::writeAll;
using testing::writeWave;
using testing::zeroCrossingFrequency;

class FormatMatch : public ::testing::Test {
  protected:
    // Names are Latin-1 and resolve inside the temporary directory, so every file a test makes is
    // removed with the fixture.
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // The format these tests expect after a match at 44100 Hz, stereo, 16 bits; the test of equal
    // formats checks the inode and the modification time, which a rewrite would change.
    static WaveFormat cdFormat() { return {44100, 2, 16, false}; }

    // Both paths go through the fixture's one file layer, event pump and cancel token, so a test
    // can cancel or count yields through the fixture's members; the result is true when a file was
    // converted and false when both already matched.
    bool match(const char* first, const char* second) {
        return matchWaveFormats(path(first), path(second),
                                StageContext{.files = files, .pump = pump, .cancel = &cancel});
    }
    // Reads only the header, through the same file layer the match uses.
    WaveFormat formatOf(const char* name) { return readWaveFormat(path(name), files); }

    QTemporaryDir dir;
    LocalFiles files;
    testing::CountingEventPump pump;
    CancelToken cancel;
};

TEST_F(FormatMatch, AMonoVoiceAtHalfTheRateKeepsItsPitchAndLengthOverStereoMusic) {
    writeWave(path("voice.wav"), sineTone(2.0, 22050, 1, 440.0), 22050, 1);
    writeWave(path("music.wav"), sineTone(1.0, 44100, 2, 1000.0), 44100, 2);
    const QByteArray musicBefore = readAll(path("music.wav"));

    // As this case and the next show, the common format takes the higher rate and the larger
    // channel count of the two files.
    EXPECT_TRUE(match("voice.wav", "music.wav"));

    EXPECT_EQ(formatOf("voice.wav"), cdFormat());
    const std::vector<std::int16_t> voice = waveSamples(path("voice.wav"));
    // Two seconds at 44100 Hz is 88200 frames; the voice is stereo now, so samples / 2 counts
    // frames, within 4 frames of resampling slack.
    EXPECT_NEAR(static_cast<double>(voice.size()) / 2, 2.0 * 44100, 4);
    EXPECT_NEAR(zeroCrossingFrequency(voice, 2, 0, 44100), 440.0, 2.0);
    EXPECT_NEAR(zeroCrossingFrequency(voice, 2, 1, 44100), 440.0, 2.0);
    // A mono source duplicated onto both channels gives equal left and right samples; every 997th
    // frame is checked to keep the loop short.
    for (std::size_t frame = 0; frame < voice.size() / 2; frame += 997) {
        ASSERT_EQ(voice[2 * frame], voice[2 * frame + 1]) << "frame " << frame;
    }
    // The music already had the common format and is not rewritten.
    EXPECT_SAME_BYTES(readAll(path("music.wav")), musicBefore);
}

TEST_F(FormatMatch, BothFilesAreConvertedWhenNeitherHasTheCommonFormat) {
    writeWave(path("a.wav"), sineTone(1.0, 48000, 1, 300.0), 48000, 1);
    writeWave(path("b.wav"), sineTone(1.0, 44100, 2, 1000.0), 44100, 2);

    EXPECT_TRUE(match("a.wav", "b.wav"));

    // 48000 Hz from a.wav and two channels from b.wav: neither input has both, so both are
    // rewritten.
    const WaveFormat common{48000, 2, 16, false};
    EXPECT_EQ(formatOf("a.wav"), common);
    EXPECT_EQ(formatOf("b.wav"), common);
    const std::vector<std::int16_t> music = waveSamples(path("b.wav"));
    EXPECT_NEAR(static_cast<double>(music.size()) / 2, 48000, 4);
    EXPECT_NEAR(zeroCrossingFrequency(music, 2, 1, 48000), 1000.0, 3.0);
    const std::vector<std::int16_t> voice = waveSamples(path("a.wav"));
    // a.wav keeps its rate and only gains a channel, so its length is exact: 48000 frames times 2
    // samples.
    EXPECT_EQ(voice.size(), 2u * 48000);
    EXPECT_NEAR(zeroCrossingFrequency(voice, 2, 1, 48000), 300.0, 2.0);
}

TEST_F(FormatMatch, EqualFormatsLeaveBothFilesUntouched) {
    writeWave(path("a.wav"), sineTone(0.5, 22050, 1, 440.0), 22050, 1);
    writeWave(path("b.wav"), sineTone(0.2, 22050, 1, 880.0), 22050, 1);
    const QByteArray before = readAll(path("a.wav"));
#ifndef _WIN32  // the same file, untouched, by its inode and its time to the nanosecond
    // A rewrite through a new file would change the inode, and one in place would change the
    // modification time.
    struct stat old {};
    ASSERT_EQ(::stat(QFile::encodeName(path("a.wav")).constData(), &old), 0);
#endif

    // False: nothing needed converting.
    EXPECT_FALSE(match("a.wav", "b.wav"));

#ifndef _WIN32
    struct stat now {};
    ASSERT_EQ(::stat(QFile::encodeName(path("a.wav")).constData(), &now), 0);
    EXPECT_EQ(now.st_ino, old.st_ino);
    EXPECT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
#endif
    EXPECT_SAME_BYTES(readAll(path("a.wav")), before);
    // No temporary file is left behind beside the two inputs.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(FormatMatch, OtherSampleWidthsBecomeSixteenBitsAtTheirScale) {
    // 8-bit samples are unsigned around 128; 24-bit ones keep their top 16 bits.
    writeAll(path("eight.wav"),
             testing::pcmWaveBytes(QByteArray("\x80\xc0\x40\xff", 4), 44100, 2, 8));
    // Little-endian 24-bit samples: the upper two bytes of 00 34 12 give 0x1234 and those of 00 00
    // 80 give 0x8000, which is -32768.
    writeAll(path("wide.wav"),
             testing::pcmWaveBytes(QByteArray("\x00\x34\x12\x00\x00\x80", 6), 44100, 2, 24));
    // Two samples, one stereo frame, already in the CD format, so only the other file is
    // converted.
    writeWave(path("cd.wav"), {1, 2}, 44100, 2);

    EXPECT_TRUE(match("eight.wav", "cd.wav"));
    EXPECT_EQ(formatOf("eight.wav"), cdFormat());
    EXPECT_EQ(waveSamples(path("eight.wav")), (std::vector<std::int16_t>{0, 16384, -16384, 32512}));

    // The converted file is second this time, so either order of arguments converts the one that
    // differs.
    EXPECT_TRUE(match("cd.wav", "wide.wav"));
    EXPECT_EQ(waveSamples(path("wide.wav")), (std::vector<std::int16_t>{0x1234, -32768}));
}

TEST_F(FormatMatch, AFileThatIsNoWaveFailsClearlyAndNothingIsChanged) {
    writeAll(path("text.wav"), "just some words, no audio at all");
    writeWave(path("b.wav"), sineTone(0.1, 22050, 1, 440.0), 22050, 1);
    const QByteArray before = readAll(path("b.wav"));
    try {
        // The broken file is the second argument: the first, a valid file, must still be left as
        // it was, and the failure names the broken path.
        match("b.wav", "text.wav");
        FAIL() << "no failure";
    } catch (const RuntimeFailure& failure) {
        EXPECT_EQ(failure.number(), errnum::kInvalidFileFormat);
        EXPECT_TRUE(failure.description().contains(path("text.wav")));
    }
    EXPECT_SAME_BYTES(readAll(path("b.wav")), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(FormatMatch, AMissingFileFailsAsNotFound) {
    writeWave(path("b.wav"), {1, 2}, 44100, 2);
    try {
        match("missing.wav", "b.wav");
        FAIL() << "no failure";
    } catch (const RuntimeFailure& failure) {
        EXPECT_EQ(failure.number(), errnum::kFileNotFound);
    }
    // The failure creates no file at the missing path.
    EXPECT_FALSE(QFileInfo::exists(path("missing.wav")));
}

TEST_F(FormatMatch, YieldsAfterEveryBlockAndStopsThereWhenCancelledLeavingTheFileAsItWas) {
    writeWave(path("voice.wav"), sineTone(20.0, 22050, 1, 440.0), 22050, 1);
    writeWave(path("music.wav"), sineTone(1.0, 44100, 2, 1000.0), 44100, 2);
    const QByteArray voiceBefore = readAll(path("voice.wav"));
    // onYield runs on each yield after the count is raised; cancelling on the third yield, with
    // exactly 3 yields counted afterwards, shows that cancellation is noticed at that yield and
    // not one block later.
    pump.onYield = [&] {
        if (pump.yields == 3) cancel.request();
    };
    EXPECT_THROW(match("voice.wav", "music.wav"), StopRequested);
    EXPECT_EQ(pump.yields, 3);
    EXPECT_SAME_BYTES(readAll(path("voice.wav")), voiceBefore);
    // Hidden is included so that a hidden temporary output would also be counted.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // Uncancelled, it yields once per block of the input.
    cancel.reset();
    pump.onYield = nullptr;
    pump.yields = 0;
    EXPECT_TRUE(match("voice.wav", "music.wav"));
    // 20 s at 22050 Hz is 441000 frames, and 441000 / 16384 rounds down to 26 full blocks, so at
    // least 26 yields.
    EXPECT_GE(pump.yields, 20 * 22050 / 16384);
}

TEST_F(FormatMatch, AReadErrorIsAFailureNamingTheFileNotAShorterFile) {
    writeWave(path("voice.wav"), sineTone(5.0, 22050, 1, 440.0), 22050, 1);
    writeWave(path("music.wav"), sineTone(1.0, 44100, 2, 1000.0), 44100, 2);
    const QByteArray voiceBefore = readAll(path("voice.wav"));
    testing::FailingFiles failing;
    failing.failReads(path("voice.wav"), EIO, 100000, 2);
    try {
        // A context built without the fixture's cancel token, around a file layer whose reads of
        // voice.wav fail with EIO.
        matchWaveFormats(path("voice.wav"), path("music.wav"), StageContext{failing, pump});
        FAIL() << "no failure";
    } catch (const RuntimeFailure& failure) {
        // The description is the system's text for EIO followed by the path, so a failed read is
        // reported and not treated as the end of the data.
        EXPECT_EQ(failure.description(),
                  QStringLiteral("Input/output error: ") + path("voice.wav"));
    }
    EXPECT_SAME_BYTES(readAll(path("voice.wav")), voiceBefore);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

}  // namespace
}  // namespace duetwave
