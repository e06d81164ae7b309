// The shared machinery: the error report, waiting, the file-dialog filter,
// and the WAV header bytes.
#include <gtest/gtest.h>

#include <cerrno>

#include <QDir>
#include <QTemporaryDir>

#include "app/errorreport.h"
#include "app/filedialog.h"
#include "app/fileexists.h"
#include "mixing/wavelayout.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/fakes.h"

namespace duetwave {
namespace {

using testing::CountingEventPump;
using testing::FakeClock;
using testing::RecordingMessageSink;

TEST(ErrorReport, HandsUpTheDescriptionNumberFileLocationAndLineOfAFailure) {
    RecordingMessageSink sink;
    ErrorReport report(sink, QStringLiteral("Form1.Form_Load"));
    const bool ran =
        report.run(134, [] { throw fileFailure(ENOENT, QStringLiteral("/no/such/bass")); });
    EXPECT_FALSE(ran);
    ASSERT_EQ(sink.failures.size(), 1u);
    const FailureReport& failure = sink.failures[0];
    EXPECT_EQ(failure.description, QStringLiteral("No such file or directory: /no/such/bass"));
    EXPECT_EQ(failure.number, errnum::kFileNotFound);
    EXPECT_EQ(failure.reason, QStringLiteral("No such file or directory"));
    EXPECT_EQ(failure.path, QStringLiteral("/no/such/bass"));
    EXPECT_EQ(failure.location, QStringLiteral("Form1.Form_Load"));
    EXPECT_EQ(failure.line, 134);
}

TEST(ErrorReport, StatementsThatSucceedShowNothingAndAFailingConditionCountsAsTrue) {
    RecordingMessageSink sink;
    ErrorReport report(sink, QStringLiteral("modWave.MergeWave"));
    int ran = 0;
    EXPECT_TRUE(report.run(100, [&] { ++ran; }));
    EXPECT_FALSE(report.condition(102, [] { return false; }));
    EXPECT_TRUE(report.condition(104, []() -> bool { throw std::runtime_error("Overflow"); }));
    EXPECT_EQ(ran, 1);
    ASSERT_EQ(sink.failures.size(), 1u);
    EXPECT_EQ(sink.failures[0].description, QStringLiteral("Overflow"));
    EXPECT_EQ(sink.failures[0].location, QStringLiteral("modWave.MergeWave"));
    EXPECT_EQ(sink.failures[0].line, 104);
    EXPECT_TRUE(sink.failures[0].path.isEmpty());
}

TEST(Pause, WaitsUntilTheTimeHasPassedAndNotLonger) {
    FakeClock clock;
    clock.stepPerReading = 0.25;
    CountingEventPump pump;
    Pause(1.0, clock, pump);
    // Readings at 0 (start), 0.25, 0.5, 0.75, 1.0: four waits before 1 s has passed.
    EXPECT_EQ(pump.waits, 4);
}

TEST(Pause, ZeroOrLessReturnsAtOnceWithoutYielding) {
    FakeClock clock;
    CountingEventPump pump;
    Pause(0, clock, pump);
    Pause(-3, clock, pump);
    EXPECT_EQ(pump.waits + pump.yields, 0);
}

TEST(FileDialogFilter, BarFormBecomesQtForm) {
    EXPECT_EQ(qtNameFilter(QStringLiteral("MP3 Files (*.mp3)|*.mp3")),
              QStringLiteral("MP3 Files (*.mp3)"));
    EXPECT_EQ(qtNameFilter(QStringLiteral("Audio|*.mp3;*.wav|All|*.*")),
              QStringLiteral("Audio (*.mp3 *.wav);;All (*.*)"));
}

TEST(FileExists, TrueForFilesAndFoldersFalseForMissingOrEmptyPaths) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a b ü.txt"));
    testing::writeAll(file, "x");
    EXPECT_TRUE(FileExists(file));
    EXPECT_TRUE(FileExists(dir.path()));
    EXPECT_FALSE(FileExists(dir.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(FileExists(QString()));
}

TEST(WaveLayout, HeaderOfAThousandBytesOfCdAudio) {
    RiffHeader riff;
    riff.riffSize = 1000 + 36;
    FormatChunk format;
    format.channels = 2;
    format.sampleRateHz = 44100;
    format.byteRate = 176400;
    format.blockAlign = 4;
    format.bitsPerSample = 16;
    DataChunkHeader data;
    data.dataSizeBytes = 1000;
    const auto bytes = serializeWaveHeader(riff, format, data);
    const std::array<std::uint8_t, 44> expected{
        0x52, 0x49, 0x46, 0x46, 0x0C, 0x04, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74,
        0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1,
        0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0xE8, 0x03, 0x00, 0x00};
    EXPECT_EQ(bytes, expected);
}

}  // namespace
}  // namespace duetwave
