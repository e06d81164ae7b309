// Bringing two decoded WAV files to one format: the right speed and pitch
// after a change of rate and channels, other sample widths, files of equal
// format left alone, and failures that leave the files as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/failure.h"
#include "mixing/formatmatch.h"
#include "tests/support/audiofixtures.h"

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
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    static WaveFormat cdFormat() { return {44100, 2, 16, false}; }

    QTemporaryDir dir;
};

TEST_F(FormatMatch, AMonoVoiceAtHalfTheRateKeepsItsPitchAndLengthOverStereoMusic) {
    writeWave(path("voice.wav"), sineTone(2.0, 22050, 1, 440.0), 22050, 1);
    writeWave(path("music.wav"), sineTone(1.0, 44100, 2, 1000.0), 44100, 2);
    const QByteArray musicBefore = readAll(path("music.wav"));

    EXPECT_TRUE(matchWaveFormats(path("voice.wav"), path("music.wav")));

    EXPECT_EQ(readWaveFormat(path("voice.wav")), cdFormat());
    const std::vector<std::int16_t> voice = waveSamples(path("voice.wav"));
    EXPECT_NEAR(static_cast<double>(voice.size()) / 2, 2.0 * 44100, 4);
    EXPECT_NEAR(zeroCrossingFrequency(voice, 2, 0, 44100), 440.0, 2.0);
    EXPECT_NEAR(zeroCrossingFrequency(voice, 2, 1, 44100), 440.0, 2.0);
    for (std::size_t frame = 0; frame < voice.size() / 2; frame += 997) {
        ASSERT_EQ(voice[2 * frame], voice[2 * frame + 1]) << "frame " << frame;
    }
    // The music already had the common format and is not rewritten.
    EXPECT_TRUE(readAll(path("music.wav")) == musicBefore);
}

TEST_F(FormatMatch, BothFilesAreConvertedWhenNeitherHasTheCommonFormat) {
    writeWave(path("a.wav"), sineTone(1.0, 48000, 1, 300.0), 48000, 1);
    writeWave(path("b.wav"), sineTone(1.0, 44100, 2, 1000.0), 44100, 2);

    EXPECT_TRUE(matchWaveFormats(path("a.wav"), path("b.wav")));

    const WaveFormat common{48000, 2, 16, false};
    EXPECT_EQ(readWaveFormat(path("a.wav")), common);
    EXPECT_EQ(readWaveFormat(path("b.wav")), common);
    const std::vector<std::int16_t> music = waveSamples(path("b.wav"));
    EXPECT_NEAR(static_cast<double>(music.size()) / 2, 48000, 4);
    EXPECT_NEAR(zeroCrossingFrequency(music, 2, 1, 48000), 1000.0, 3.0);
    const std::vector<std::int16_t> voice = waveSamples(path("a.wav"));
    EXPECT_EQ(voice.size(), 2u * 48000);
    EXPECT_NEAR(zeroCrossingFrequency(voice, 2, 1, 48000), 300.0, 2.0);
}

TEST_F(FormatMatch, EqualFormatsLeaveBothFilesUntouched) {
    writeWave(path("a.wav"), sineTone(0.5, 22050, 1, 440.0), 22050, 1);
    writeWave(path("b.wav"), sineTone(0.2, 22050, 1, 880.0), 22050, 1);
    const QByteArray before = readAll(path("a.wav"));
    struct stat old {};
    ASSERT_EQ(::stat(QFile::encodeName(path("a.wav")).constData(), &old), 0);

    EXPECT_FALSE(matchWaveFormats(path("a.wav"), path("b.wav")));

    struct stat now {};
    ASSERT_EQ(::stat(QFile::encodeName(path("a.wav")).constData(), &now), 0);
    EXPECT_EQ(now.st_ino, old.st_ino);
    EXPECT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
    EXPECT_TRUE(readAll(path("a.wav")) == before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(FormatMatch, OtherSampleWidthsBecomeSixteenBitsAtTheirScale) {
    // 8-bit samples are unsigned around 128; 24-bit ones keep their top 16 bits.
    writeAll(path("eight.wav"),
             testing::pcmWaveBytes(QByteArray("\x80\xc0\x40\xff", 4), 44100, 2, 8));
    writeAll(path("wide.wav"),
             testing::pcmWaveBytes(QByteArray("\x00\x34\x12\x00\x00\x80", 6), 44100, 2, 24));
    writeWave(path("cd.wav"), {1, 2}, 44100, 2);

    EXPECT_TRUE(matchWaveFormats(path("eight.wav"), path("cd.wav")));
    EXPECT_EQ(readWaveFormat(path("eight.wav")), cdFormat());
    EXPECT_EQ(waveSamples(path("eight.wav")), (std::vector<std::int16_t>{0, 16384, -16384, 32512}));

    EXPECT_TRUE(matchWaveFormats(path("cd.wav"), path("wide.wav")));
    EXPECT_EQ(waveSamples(path("wide.wav")), (std::vector<std::int16_t>{0x1234, -32768}));
}

TEST_F(FormatMatch, AFileThatIsNoWaveFailsClearlyAndNothingIsChanged) {
    writeAll(path("text.wav"), "just some words, no audio at all");
    writeWave(path("b.wav"), sineTone(0.1, 22050, 1, 440.0), 22050, 1);
    const QByteArray before = readAll(path("b.wav"));
    try {
        matchWaveFormats(path("b.wav"), path("text.wav"));
        FAIL() << "no failure";
    } catch (const RuntimeFailure& failure) {
        EXPECT_EQ(failure.number(), kInvalidFileFormat);
        EXPECT_TRUE(failure.description().contains(path("text.wav")));
    }
    EXPECT_TRUE(readAll(path("b.wav")) == before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(FormatMatch, AMissingFileFailsAsNotFound) {
    writeWave(path("b.wav"), {1, 2}, 44100, 2);
    try {
        matchWaveFormats(path("missing.wav"), path("b.wav"));
        FAIL() << "no failure";
    } catch (const RuntimeFailure& failure) {
        EXPECT_EQ(failure.number(), errnum::kFileNotFound);
    }
    EXPECT_FALSE(QFileInfo::exists(path("missing.wav")));
}

}  // namespace
}  // namespace duetwave
