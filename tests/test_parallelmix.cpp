// duetwave-mix on several cores: the mix in segments, one lame each, writes
// the window's very bytes (those of the decode, merge and encode stages)
// across joins of every kind of input; a join forced late or never; the stop
// and the failure of one encoder among several; and the --jobs option.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>

#include "tests/support/audiofixtures.h"
#include "tests/support/printing.h"
#include "tests/support/tooltest.h"

namespace duetwave {
namespace {

using namespace duetwave::testing;

class ParallelMixTest : public ::testing::Test {
  protected:
    ToolRun run(const QStringList& arguments, const QStringList& environmentAdded = {}) {
        QProcess tool;
        setUp(tool, environmentAdded);
        tool.start(programDir() + QStringLiteral("/duetwave-mix"), arguments);
        tool.closeWriteChannel();
        return finish(tool, 300000);
    }
    void setUp(QProcess& tool, const QStringList& environmentAdded) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temporaryBase.path());
        for (const QString& entry : environmentAdded) {
            environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        }
        tool.setProcessEnvironment(environment);
        tool.setWorkingDirectory(work.path());
    }
    QString file(const QString& name) const { return work.filePath(name); }

    // An MP3 input made by lame from music of the given shape.
    QString mp3(const QString& name, double seconds, int rate, int channels, double pitch) {
        const QString wave = file(name + QStringLiteral(".wav"));
        writeWave(wave, music(seconds, rate, channels, pitch), rate, channels);
        QProcess lame;
        lame.start(QStringLiteral("lame"), {QStringLiteral("--quiet"), wave, file(name)});
        EXPECT_TRUE(lame.waitForFinished(120000));
        QFile::remove(wave);
        return file(name);
    }

    // What the window writes: decoded, merged and encoded through WAV files.
    QByteArray window(const QString& first, const QString& second) {
        const QStringList stages[] = {
            {QStringLiteral("decode"), first, QStringLiteral("w1.wav")},
            {QStringLiteral("decode"), second, QStringLiteral("w2.wav")},
            {QStringLiteral("merge"), QStringLiteral("w1.wav"), QStringLiteral("w2.wav"),
             QStringLiteral("w.wav")},
            {QStringLiteral("encode"), QStringLiteral("w.wav"), QStringLiteral("window.mp3")}};
        for (const QStringList& stage : stages) {
            const ToolRun ran = run(QStringList{QStringLiteral("-q")} + stage);
            EXPECT_EQ(ran.exitCode, 0) << ran.standardError.toStdString();
        }
        return readAll(file(QStringLiteral("window.mp3")));
    }

    bool temporaryBaseIsEmpty() const {
        return QDir(temporaryBase.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
            .isEmpty();
    }

    QTemporaryDir work, temporaryBase;
};

// Short segments, so that these short mixes cross several joins.
const QString kShortSegments = QStringLiteral("DUETWAVE_TEST_SEGMENT_FRAMES=100");
const QString kReport = QStringLiteral("DUETWAVE_TEST_SEGMENT_REPORT=1");

// The stage commands write the window's MP3, inputs of two formats brought
// to one as the window's job brings them; the segments must be it.
TEST_F(ParallelMixTest, TheMixInSegmentsIsTheWindowsMp3ByteForByte) {
    struct Row {
        const char* name;
        QString first;
        QString second;
    };
    const Row rows[] = {
        {"44.1 kHz stereo MP3s of different lengths", mp3("a.mp3", 14, 44100, 2, 220),
         mp3("b.mp3", 9.5, 44100, 2, 330)},
        {"a 48 kHz pair", mp3("c.mp3", 11, 48000, 2, 300), mp3("d.mp3", 12.5, 48000, 2, 200)},
        {"a 22.05 kHz mono pair", mp3("e.mp3", 16, 22050, 1, 240), mp3("f.mp3", 15, 22050, 1, 310)},
        {"a 22.05 kHz mono voice against 44.1 kHz stereo", mp3("voice.mp3", 12, 22050, 1, 180),
         mp3("band.mp3", 13, 44100, 2, 260)},
        {"a 44.1 kHz mono voice against stereo at its rate", mp3("talk.mp3", 12, 44100, 1, 190),
         mp3("tune.mp3", 13, 44100, 2, 250)},
        {"a 44.1 kHz input against a 48 kHz one", mp3("cd.mp3", 13, 44100, 2, 280),
         mp3("video.mp3", 12, 48000, 2, 210)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray expected = window(row.first, row.second);
        ASSERT_FALSE(expected.isEmpty());
        for (const int jobs : {2, 3, 4}) {
            SCOPED_TRACE(jobs);
            const ToolRun mix =
                run({QStringLiteral("-q"), QStringLiteral("-j"), QString::number(jobs), row.first,
                     row.second, QStringLiteral("mix.mp3")},
                    {kShortSegments, kReport});
            ASSERT_EQ(mix.exitCode, 0) << mix.standardError.toStdString();
            EXPECT_TRUE(mix.standardError.contains(QStringLiteral("segments %1,").arg(jobs)))
                << mix.standardError.toStdString();
            EXPECT_SAME_BYTES(readAll(file(QStringLiteral("mix.mp3"))), expected);
            EXPECT_TRUE(temporaryBaseIsEmpty());
        }
    }
}

// Each segment's inputs start where their segment needs them: the bytes and
// what is told of the clipping are still one encoder's, whichever input comes
// later or ends first, also where one input must be resampled.
TEST_F(ParallelMixTest, DelaysLengthsLevelsAndRatesGiveOneEncodersBytesOnAnyCores) {
    const QString a = mp3(QStringLiteral("a.mp3"), 14, 44100, 2, 220);
    const QString b = mp3(QStringLiteral("b.mp3"), 9.5, 44100, 2, 330);
    const QString c = mp3(QStringLiteral("c.mp3"), 12, 48000, 2, 300);
    struct Row {
        const char* name;
        QStringList arguments;
    };
    const Row rows[] = {
        {"the second later", {QStringLiteral("--delay"), QStringLiteral("1.3"), a, b}},
        {"the first later, to the shorter",
         {QStringLiteral("--delay=-2.05"), QStringLiteral("--length"), QStringLiteral("shortest"),
          a, b}},
        {"both loud enough to clip",
         {QStringLiteral("--first-gain=+6"), QStringLiteral("--second-gain=+5"), b, a}},
        {"a 48 kHz input against 44.1 kHz, to the first's end",
         {QStringLiteral("--delay"), QStringLiteral("0.7"), QStringLiteral("--length"),
          QStringLiteral("first"), a, c}},
    };
    const auto clippingLines = [](const QString& told) {
        return told.split(u'\n').filter(QStringLiteral("clipped"));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ToolRun one =
            run(QStringList{QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("1")} +
                row.arguments + QStringList{QStringLiteral("one.mp3")});
        ASSERT_EQ(one.exitCode, 0) << one.standardError.toStdString();
        const QByteArray expected = readAll(file(QStringLiteral("one.mp3")));
        for (const int jobs : {2, 3, 4, 8}) {
            SCOPED_TRACE(jobs);
            const ToolRun mix =
                run(QStringList{QStringLiteral("-q"), QStringLiteral("-j"), QString::number(jobs)} +
                        row.arguments + QStringList{QStringLiteral("mix.mp3")},
                    {kShortSegments, kReport});
            ASSERT_EQ(mix.exitCode, 0) << mix.standardError.toStdString();
            // As many as the mix is long enough for, and more than one.
            static const QRegularExpression several(QStringLiteral("segments [2-8],"));
            EXPECT_TRUE(mix.standardError.contains(several)) << mix.standardError.toStdString();
            EXPECT_EQ(clippingLines(mix.standardError), clippingLines(one.standardError));
            EXPECT_SAME_BYTES(readAll(file(QStringLiteral("mix.mp3"))), expected);
        }
    }
}

// Tracker modules from Debian's game packages, rendered as every path renders
// them: in segments the same bytes as on one core, and as the window's. What
// libopenmpt renders depends on the sizes of the blocks it is asked for.
TEST_F(ParallelMixTest, RealModulesMixInSegmentsAsOnOneCore) {
    const QString first = QStringLiteral("/usr/share/games/tecnoballz/musics/area1-game.mod");
    const QString second = QStringLiteral("/usr/share/games/tecnoballz/musics/high-score.mod");
    if (!QFile::exists(first) || !QFile::exists(second))
        GTEST_SKIP() << "tecnoballz-data is not installed";
    ASSERT_EQ(
        run({QStringLiteral("-q"), QStringLiteral("-j1"), first, second, QStringLiteral("one.mp3")})
            .exitCode,
        0);
    const ToolRun mix = run({QStringLiteral("-q"), QStringLiteral("--jobs=3"), first, second,
                             QStringLiteral("three.mp3")},
                            {QStringLiteral("DUETWAVE_TEST_SEGMENT_FRAMES=300"), kReport});
    ASSERT_EQ(mix.exitCode, 0) << mix.standardError.toStdString();
    EXPECT_TRUE(mix.standardError.contains(QStringLiteral("segments 3,")))
        << mix.standardError.toStdString();
    EXPECT_SAME_BYTES(readAll(file(QStringLiteral("three.mp3"))),
                      readAll(file(QStringLiteral("one.mp3"))));
    EXPECT_SAME_BYTES(readAll(file(QStringLiteral("one.mp3"))), window(first, second));
}

// The earlier encoder goes on past its planned end until the two agree, and
// without their agreeing to the end of the mix: never worse than one lame.
TEST_F(ParallelMixTest, JoinsForcedLateOrNeverStillWriteTheWindowsMp3) {
    const QString first = mp3("a.mp3", 12, 44100, 2, 250);
    const QString second = mp3("b.mp3", 10, 44100, 2, 350);
    const QByteArray expected = window(first, second);
    const ToolRun late =
        run({QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("3"), first, second,
             QStringLiteral("late.mp3")},
            {kShortSegments, QStringLiteral("DUETWAVE_TEST_OVERLAP_FRAMES=1"), kReport});
    ASSERT_EQ(late.exitCode, 0) << late.standardError.toStdString();
    EXPECT_TRUE(late.standardError.contains(QStringLiteral("fallbacks 2")))
        << late.standardError.toStdString();
    EXPECT_SAME_BYTES(readAll(file(QStringLiteral("late.mp3"))), expected);
    const ToolRun never =
        run({QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("3"), first, second,
             QStringLiteral("never.mp3")},
            {kShortSegments, QStringLiteral("DUETWAVE_TEST_AGREEING_FRAMES=100000"), kReport});
    ASSERT_EQ(never.exitCode, 0) << never.standardError.toStdString();
    EXPECT_TRUE(never.standardError.contains(QStringLiteral("segments 1,")))
        << never.standardError.toStdString();
    EXPECT_SAME_BYTES(readAll(file(QStringLiteral("never.mp3"))), expected);
    EXPECT_TRUE(temporaryBaseIsEmpty());
}

#ifndef _WIN32  // Windows has no signals (Ctrl+C is a console event there), nor /proc
// The processes whose command line names a path under folder.
int processesUnder(const QString& folder) {
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(folder.toLocal8Bit()))
            ++count;
    }
    return count;
}

TEST_F(ParallelMixTest, ASignalStopsEveryEncoderAndLeavesNothingBehind) {
    const QString first = mp3("long.mp3", 240, 44100, 2, 230);
    const QString second = mp3("other.mp3", 200, 44100, 2, 340);
    writeAll(file(QStringLiteral("mix.mp3")), "the older mix");
    QProcess tool;
    setUp(tool, {});
    tool.start(
        programDir() + QStringLiteral("/duetwave-mix"),
        {QStringLiteral("-q"), QStringLiteral("-j4"), first, second, QStringLiteral("mix.mp3")});
    ASSERT_TRUE(tool.waitForStarted());
    // Until the encoders run: their segments lie in the private folder.
    for (int i = 0; i < 200 && processesUnder(temporaryBase.path()) < 4; ++i) QThread::msleep(50);
    EXPECT_GE(processesUnder(temporaryBase.path()), 4);
    ::kill(static_cast<pid_t>(tool.processId()), SIGINT);
    const ToolRun stopped = finish(tool, 20000);
    EXPECT_EQ(stopped.exitCode, 130);
    EXPECT_EQ(readAll(file(QStringLiteral("mix.mp3"))), QByteArray("the older mix"));
    EXPECT_EQ(processesUnder(temporaryBase.path()), 0);
    EXPECT_TRUE(temporaryBaseIsEmpty());
}
#endif

#ifndef _WIN32  // shell scripts for the encoder, and /proc
// A segment's lame killed, or one that hangs, reading and writing nothing:
// the mix ends soon in one encoder's words, older output kept, nothing left.
TEST_F(ParallelMixTest, ASegmentsEncoderKilledOrHangingEndsTheMixCleanly) {
    const QString first = mp3("a.mp3", 10, 44100, 2, 260);
    const QString second = mp3("b.mp3", 10, 44100, 2, 390);
    for (const char* script :
         {"head -c 100000 >/dev/null; kill -9 $$", "exec perl -e 'sleep 1000' -- \"$@\""}) {
        SCOPED_TRACE(script);
        QTemporaryDir bin;
        writeFakeEncoder(bin.path(), QByteArray("case \"$*\" in *segment-1.mp3*) ") + script +
                                         ";; esac\nexec /usr/bin/lame \"$@\"\n");
        writeAll(file(QStringLiteral("mix.mp3")), "the older mix");
        const ToolRun failed = run(
            {QStringLiteral("-q"), QStringLiteral("-j3"), first, second, QStringLiteral("mix.mp3")},
            {kShortSegments,
             QStringLiteral("PATH=") + bin.path() + u':' + qEnvironmentVariable("PATH")});
        EXPECT_EQ(failed.exitCode, 1);
        EXPECT_TRUE(failed.standardError.contains(QStringLiteral("it stopped unexpectedly")))
            << failed.standardError.toStdString();
        EXPECT_EQ(readAll(file(QStringLiteral("mix.mp3"))), QByteArray("the older mix"));
        EXPECT_TRUE(temporaryBaseIsEmpty());
        EXPECT_EQ(processesUnder(temporaryBase.path()), 0);
    }
}
#endif

// A temporary folder that cannot hold the segments (here not a folder at
// all) leaves the mix to one encoder, said in no word.
TEST_F(ParallelMixTest, AnUnusableTemporaryFolderLeavesTheMixToOneEncoder) {
    const QString first = mp3("a.mp3", 12, 44100, 2, 240);
    const QString second = mp3("b.mp3", 10, 44100, 2, 370);
    const QString notAFolder = file(QStringLiteral("not a folder"));
    writeAll(notAFolder, "a file");
    ASSERT_EQ(
        run({QStringLiteral("-q"), QStringLiteral("-j1"), first, second, QStringLiteral("one.mp3")})
            .exitCode,
        0);
    const ToolRun three = run(
        {QStringLiteral("-q"), QStringLiteral("-j3"), first, second, QStringLiteral("three.mp3")},
        {kShortSegments, QStringLiteral("TMPDIR=") + notAFolder});
    ASSERT_EQ(three.exitCode, 0) << three.standardError.toStdString();
    EXPECT_EQ(three.standardError, QString());
    EXPECT_SAME_BYTES(readAll(file(QStringLiteral("three.mp3"))),
                      readAll(file(QStringLiteral("one.mp3"))));
}

TEST_F(ParallelMixTest, OneFailingEncoderAmongSeveralFailsTheMixInItsWords) {
    QTemporaryDir bin;
    writeFakeEncoder(bin.path(),
                     "case \"$*\" in *segment-1.mp3*) cat >/dev/null; "
                     "echo 'lame: the disk is full' >&2; exit 4;; esac\n"
                     "exec /usr/bin/lame \"$@\"\n");
    const QString first = mp3("a.mp3", 10, 44100, 2, 260);
    const QString second = mp3("b.mp3", 10, 44100, 2, 390);
    writeAll(file(QStringLiteral("mix.mp3")), "the older mix");
    const ToolRun failed =
        run({QStringLiteral("-j"), QStringLiteral("3"), first, second, QStringLiteral("mix.mp3")},
            {kShortSegments,
             QStringLiteral("PATH=") + bin.path() + u':' + qEnvironmentVariable("PATH")});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.standardError.contains(QStringLiteral("exit code 4")))
        << failed.standardError.toStdString();
    EXPECT_TRUE(failed.standardError.contains(QStringLiteral("the disk is full")));
    EXPECT_EQ(readAll(file(QStringLiteral("mix.mp3"))), QByteArray("the older mix"));
    EXPECT_TRUE(temporaryBaseIsEmpty());
}

// A stream gets one encoder whatever -j says, so its bytes leave as lame
// writes them: those of -j 1, and a reader that quits ends the mix at once,
// in the words one encoder's mix uses.
TEST_F(ParallelMixTest, AStreamOutputIsEncodedByOneEncoderAsItComes) {
    const QString first = mp3("a.mp3", 12, 44100, 2, 270);
    const QString second = mp3("b.mp3", 11, 44100, 2, 410);
    const ToolRun one =
        run({QStringLiteral("-q"), QStringLiteral("-j1"), first, second, QStringLiteral("-")});
    ASSERT_EQ(one.exitCode, 0) << one.standardError.toStdString();
    const ToolRun three =
        run({QStringLiteral("-q"), QStringLiteral("-j3"), first, second, QStringLiteral("-")},
            {kShortSegments, kReport});
    ASSERT_EQ(three.exitCode, 0) << three.standardError.toStdString();
    EXPECT_TRUE(three.standardError.contains(QStringLiteral("segments 1,")))
        << three.standardError.toStdString();
    EXPECT_FALSE(three.outputBytes.isEmpty());
    EXPECT_SAME_BYTES(three.outputBytes, one.outputBytes);

#ifndef _WIN32  // a shell pipeline
    const QString longer = mp3("long.mp3", 120, 44100, 2, 230);
    QProcess pipeline;
    setUp(pipeline, {kShortSegments});
    pipeline.start(QStringLiteral("bash"),
                   {QStringLiteral("-c"),
                    QStringLiteral("set -o pipefail; \"$0\" \"$@\" | head -c 1000 >/dev/null"),
                    programDir() + QStringLiteral("/duetwave-mix"), QStringLiteral("-q"),
                    QStringLiteral("-j3"), longer, second, QStringLiteral("-")});
    const ToolRun quit = finish(pipeline, 60000);
    EXPECT_EQ(quit.exitCode, 1);
    EXPECT_TRUE(quit.standardError.contains(QStringLiteral("standard output: Broken pipe.")))
        << quit.standardError.toStdString();
    EXPECT_TRUE(temporaryBaseIsEmpty());
#endif
}

TEST_F(ParallelMixTest, JobsTakesAWholeNumberFromOneUp) {
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("-j"), QStringLiteral("0")},
          QStringList{QStringLiteral("--jobs=many")}, QStringList{QStringLiteral("-j-2")},
          QStringList{QStringLiteral("--jobs")}}) {
        const ToolRun refused =
            run(arguments + QStringList{QStringLiteral("a.mp3"), QStringLiteral("b.mp3"),
                                        QStringLiteral("c.mp3")});
        EXPECT_EQ(refused.exitCode, 2) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(refused.standardError.contains(QStringLiteral("--help")));
    }
}

}  // namespace
}  // namespace duetwave
