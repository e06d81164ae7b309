// The encoder stage: real encodes with lame, and fake encoders (small shell
// scripts) that fail, crash or never end.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <thread>

#include "core/encode/lame.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/fakes.h"

namespace duetwave {
namespace {

using testing::CountingEventPump;
using testing::readAll;
using testing::ScopedEnvironmentVariable;
using testing::sineTone;
using testing::waveSamples;
using testing::writeAll;
using testing::writeFakeEncoder;
using testing::writeStandInEncoder;
using testing::writeWave;

// The exit value that both start-failure tests expect together with Status::StartFailed. It is
// compared as it stands, so it must match whatever the shell layer reports when a program cannot
// be started at all.
constexpr int kMissingEncoderValue = -2147221451;

// Switches the process's working folder for the object's lifetime and restores the earlier one in
// the destructor, so relative names such as "-in.wav" resolve inside a temporary folder. Copying
// is deleted so two objects never both restore the same folder.
class ScopedCurrentFolder {
  public:
    // The old path is captured in the initializer list, before setCurrent runs, so the destructor
    // can return to it. The result of setCurrent is not checked.
    explicit ScopedCurrentFolder(const QString& folder) : old_(QDir::currentPath()) {
        QDir::setCurrent(folder);
    }
    ~ScopedCurrentFolder() { QDir::setCurrent(old_); }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

  private:
    QString old_;
};

// Counts the waits and really waits, as the window's event loop does.
struct WaitingPump {
    // The hook captures this, so it always drives the members of the object that built it. Each
    // counted yield runs the Qt event loop for up to 0.1 s and then the optional onWait hook.
    WaitingPump() {
        counting.onYield = [this] {
            qtPump.waitForEvents(0.1);
            if (onWait) onWait();
        };
    }
    QtEventPump qtPump;
    CountingEventPump counting;
    // Optional callback run after every real wait. The cancel test uses it to cancel at a chosen
    // wait count.
    std::function<void()> onWait;
};

// Decodes an MP3 file with lame itself, independent of the program's decoder.
// The file comes on lame's standard input: lame.exe's decoder opens only names
// of the ANSI code page.
std::vector<std::int16_t> decodeWithLame(const QString& mp3Path, const QString& scratchFolder) {
    // lame is looked up on PATH. If it is absent, the path is empty, the start fails and the
    // failure branch below reports it.
    const QString lame = QStandardPaths::findExecutable(QStringLiteral("lame"));
    const QString wavePath = QDir(scratchFolder).filePath(QStringLiteral("decoded.wav"));
    QProcess decoder;
    // Passing the MP3 on standard input with "-" as the input name keeps lame from opening the
    // path itself, which may hold characters outside the ANSI code page.
    decoder.setStandardInputFile(mp3Path);
    decoder.start(lame, {QStringLiteral("--quiet"), QStringLiteral("--mp3input"),
                         QStringLiteral("--decode"), QStringLiteral("-"), wavePath});
    // A timeout after 60 s or a non-zero exit records a non-fatal failure and returns no samples.
    // The caller's length check then fails instead of the test aborting.
    if (!decoder.waitForFinished(60000) || decoder.exitCode() != 0) {
        ADD_FAILURE() << "lame --decode failed on " << mp3Path.toStdString();
        return {};
    }
    return waveSamples(wavePath);
}

// Both the folder and the output name carry blanks, both quote kinds and non-ASCII letters, and
// the output has no extension. The encode must therefore pass the paths unaltered, and the result
// is decoded independently and checked for length and pitch.
TEST(EncodeToMp3, EncodesAToneIntoAnMp3AtAnOddlyNamedPathThatDecodesBackToTheTone) {
    QTemporaryDir root;
    const QString folder =
        root.filePath(QStringLiteral("with blanks 'single' ") + testing::kNameQuote +
                      QStringLiteral("double") + testing::kNameQuote + QStringLiteral(" Ünïcødé"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString wavePath = QDir(folder).filePath(QStringLiteral("result.wav"));
    writeWave(wavePath, sineTone(1.0, 44100, 2, 440.0), 44100, 2);
    // No ".mp3": the name is used as it stands.
    const QString mp3Path = QDir(folder).filePath(QStringLiteral("my mix – ä"));
    // The program folder is empty, so no encoder is found there and the search falls back to PATH,
    // as the findEncoder test shows.
    QTemporaryDir emptyProgramFolder;

    WaitingPump pump;
    const ShellResult result =
        EncodeToMp3(wavePath, mp3Path, emptyProgramFolder.path(), pump.counting);

    EXPECT_EQ(result.status, ShellResult::Status::Finished);
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_TRUE(QFileInfo::exists(mp3Path));
    EXPECT_FALSE(QFileInfo::exists(mp3Path + QStringLiteral(".mp3")));
    // A valid MP3 here begins either with an ID3 tag or with a frame sync byte 0xFF.
    EXPECT_TRUE(readAll(mp3Path).startsWith("ID3") || readAll(mp3Path).startsWith("\xff"));

    const auto decoded = decodeWithLame(mp3Path, root.path());
    // Samples are interleaved stereo, so seconds = size / 2 / 44100. For example, 88200 samples
    // give 1.0 s, and the 0.1 s tolerance absorbs extra samples at the ends.
    const double decodedSeconds = static_cast<double>(decoded.size()) / 2.0 / 44100.0;
    EXPECT_NEAR(decodedSeconds, 1.0, 0.1);
    // Each channel is measured on its own, so both must carry the 440 Hz tone within 3 Hz.
    EXPECT_NEAR(testing::zeroCrossingFrequency(decoded, 2, 0, 44100), 440.0, 3.0);
    EXPECT_NEAR(testing::zeroCrossingFrequency(decoded, 2, 1, 44100), 440.0, 3.0);
}

// Names that begin with "-" look like switches to a command-line tool. The test runs inside the
// temporary folder so bare names are passed, and the name "-" alone must still end up as a file
// called "-".
TEST(EncodeToMp3, PathsThatBeginWithADashReachTheEncoderAsFiles) {
    QTemporaryDir folder;
    const ScopedCurrentFolder current(folder.path());
    writeWave(QStringLiteral("-in.wav"), sineTone(0.5, 44100, 2, 440.0), 44100, 2);
    QTemporaryDir emptyProgramFolder;
    WaitingPump pump;

    for (const QString& mp3Name : {QStringLiteral("-out.mp3"), QStringLiteral("-")}) {
        SCOPED_TRACE(mp3Name.toStdString());
        const ShellResult result = EncodeToMp3(QStringLiteral("-in.wav"), mp3Name,
                                               emptyProgramFolder.path(), pump.counting);
        EXPECT_EQ(result.status, ShellResult::Status::Finished);
        EXPECT_EQ(result.exitCode, 0) << result.errorTail.toStdString();
        // More than 1000 bytes for half a second of tone shows that audio was written into the
        // file named as given.
        EXPECT_GT(QFileInfo(QDir(folder.path()).filePath(mp3Name)).size(), 1000);
    }
}

// The fake encoder, given "args FILE", records its arguments in FILE, each followed by "|". The
// expected text therefore means exactly three arguments in this order, with no quoting added.
TEST(EncodeToMp3, PassesExactlyTheSwitchTheWavePathAndTheMp3Path) {
    QTemporaryDir programFolder;
    const QString argumentsFile = programFolder.filePath(QStringLiteral("arguments"));
    writeStandInEncoder(programFolder.path(), "args " + argumentsFile.toUtf8());
    // Whole paths in the system's own form, which the encoder is given as they are.
    const auto whole = [](const char* path) {
        return QDir::toNativeSeparators(QFileInfo(QString::fromUtf8(path)).absoluteFilePath());
    };
    const QString wavePath = whole("/tmp/a folder/\"quoted\" 'wave' \u00fc.wav");
    // Two blanks in a row would be lost if the command line were split on blanks.
    const QString mp3Path = whole("/tmp/out  two blanks");
    CountingEventPump pump;

    const ShellResult result = EncodeToMp3(wavePath, mp3Path, programFolder.path(), pump);

    EXPECT_EQ(result.status, ShellResult::Status::Finished);
    EXPECT_EQ(QString::fromUtf8(readAll(argumentsFile)),
              QStringLiteral("-h|") + wavePath + QLatin1Char('|') + mp3Path + QLatin1Char('|'));
}

// PATH points at an empty folder and the program folder holds no lame, so no encoder can be found.
// The call must return StartFailed at once, never waiting or yielding, and must create no MP3
// file.
TEST(EncodeToMp3, AMissingEncoderGivesTheStartFailureValueAtOnceAndWritesNothing) {
    QTemporaryDir emptyProgramFolder;
    QTemporaryDir emptyPathFolder;
    const ScopedEnvironmentVariable path("PATH", emptyPathFolder.path().toLocal8Bit());
    const QString mp3Path = emptyProgramFolder.filePath(QStringLiteral("out.mp3"));
    CountingEventPump pump;

    const ShellResult result = EncodeToMp3(emptyProgramFolder.filePath(QStringLiteral("in.wav")),
                                           mp3Path, emptyProgramFolder.path(), pump);

    EXPECT_EQ(result.status, ShellResult::Status::StartFailed);
    EXPECT_EQ(result.exitCode, kMissingEncoderValue);
    // Zero waits and zero yields is what "at once" means here.
    EXPECT_EQ(pump.waits + pump.yields, 0);
    EXPECT_FALSE(QFileInfo::exists(mp3Path));
}

// An absolute path to a program that does not exist gives the same status and exit value as a
// missing encoder, without any wait.
TEST(ShellAndWait, AProgramThatDoesNotExistGivesTheStartFailureValue) {
    CountingEventPump pump;
    const ShellResult result =
        ShellAndWait(QStringLiteral("/no/such/folder/lame"), {QStringLiteral("-h")}, pump);
    EXPECT_EQ(result.status, ShellResult::Status::StartFailed);
    EXPECT_EQ(result.exitCode, kMissingEncoderValue);
    EXPECT_EQ(pump.waits, 0);
}

TEST(FindEncoder, PrefersTheProgramFoldersLameThenThePathsAndSkipsOneThatCannotRun) {
    QTemporaryDir programFolder;
    QTemporaryDir pathFolder;
    QTemporaryDir emptyFolder;
    const QString onPath =
        QDir::toNativeSeparators(writeStandInEncoder(pathFolder.path(), "exit 0"));
    const ScopedEnvironmentVariable path("PATH", pathFolder.path().toLocal8Bit());

    // With nothing in the program folder, the runnable file on PATH is chosen and returned with
    // native separators.
    EXPECT_EQ(findEncoder(emptyFolder.path()), onPath);

#ifndef _WIN32  // Windows runs a file by its name's extension, whatever it holds
    // A file named lame in the program folder that cannot run must be passed over in favour of the
    // one on PATH.
    const QString notRunnable = programFolder.filePath(QStringLiteral("lame"));
    writeAll(notRunnable, "not a program");
    EXPECT_EQ(findEncoder(programFolder.path()), onPath);
#endif

    // Once a runnable lame sits in the program folder, it wins over PATH.
    const QString bundled =
        QDir::toNativeSeparators(writeStandInEncoder(programFolder.path(), "exit 0"));
    EXPECT_EQ(findEncoder(programFolder.path()), bundled);

    // With both places empty, findEncoder returns an empty string.
    const ScopedEnvironmentVariable noPath("PATH", emptyFolder.path().toLocal8Bit());
    EXPECT_EQ(findEncoder(emptyFolder.path()), QString());
}

TEST(EncodeToMp3, AFailingEncoderGivesItsExitCodeAndItsLastErrorLinesWithoutTheProgressDisplay) {
    QTemporaryDir programFolder;
    const QString wavePath = programFolder.filePath(QStringLiteral("in.wav"));
    // 6000 zero bytes of input are enough for the script's "copy 5000" step, which sets the size
    // checked below.
    writeAll(wavePath, QByteArray(6000, '\0'));
    writeStandInEncoder(programFolder.path(),
                        "copy 5000\n"
                        "lines 20000 noise line\n"
                        "say Encoding as 44.1 kHz\n"
                        "print    10/78 ( 12%)|\\r   20/78 ( 25%)|\\r\n"
                        "print 00:02-----\\033[K\\n  kbps %\\033[K\\033[A\\033[A\\r\n"
                        "print \\n\\nError writing to output file: No space left on device\\r\\n\n"
                        "exit 1");
    const QString mp3Path = programFolder.filePath(QStringLiteral("half.mp3"));
    WaitingPump pump;

    const ShellResult result = EncodeToMp3(wavePath, mp3Path, programFolder.path(), pump.counting);

    EXPECT_EQ(result.status, ShellResult::Status::Finished);
    EXPECT_EQ(result.exitCode, 1);
    // The partly written output is left in place, not deleted.
    EXPECT_EQ(QFileInfo(mp3Path).size(), 5000);
    const QStringList tail = result.errorTail.split(QLatin1Char('\n'));
    // Of 20000 noise lines and the lines after them, at most four survive in the tail.
    EXPECT_LE(tail.size(), 4);
    EXPECT_EQ(tail.last(), QStringLiteral("Error writing to output file: No space left on device"));
    EXPECT_TRUE(tail.contains(QStringLiteral("Encoding as 44.1 kHz")));
    // "kbps" and "/78" occur only in the progress display, which is written with carriage returns
    // and cursor escapes. Their absence shows that display is stripped from the tail.
    EXPECT_FALSE(result.errorTail.contains(QStringLiteral("kbps")));
    EXPECT_FALSE(result.errorTail.contains(QStringLiteral("/78")));
}

// Without a terminal that can erase a line (TERM unset, as under cron), the
// display pads its lines with blanks and the complaint follows on the last.
TEST(EncodeToMp3, TheLastErrorLineIsFoundBehindTheDisplaysPaddingToo) {
    QTemporaryDir programFolder;
    // Each display line is followed by 70 blanks, and the error text follows the last padding with
    // no line break. The tail must split the error from the padding and drop its trailing blank.
    const QByteArray padding(70, ' ');
    writeStandInEncoder(
        programFolder.path(),
        "print     0/193 ( 0%)|\\r\\n00:05-----\\n   kbps      %     %" + padding + "\\n    0.0" +
            padding + "\\033[A\\033[A\\033[A\\r     0/193 ( 0%)|\\n00:05-----\\n   kbps" + padding +
            "\\n    0.0" + padding + "Error writing mp3 output \\n\nexit 1");
    WaitingPump pump;
    const ShellResult result = EncodeToMp3(programFolder.filePath(QStringLiteral("in.wav")),
                                           programFolder.filePath(QStringLiteral("out.mp3")),
                                           programFolder.path(), pump.counting);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errorTail.split(QLatin1Char('\n')).last(),
              QStringLiteral("Error writing mp3 output"));
}

TEST(ShellAndWait, AProgramThatCrashesIsReportedAsCrashed) {
    QTemporaryDir programFolder;
    const QString program =
        writeStandInEncoder(programFolder.path(), "say about to fall over\ncrash");
    WaitingPump pump;
    // The last argument, 0, is the window style. The line the script wrote before crashing still
    // reaches errorTail.
    const ShellResult result = ShellAndWait(program, {}, pump.counting, 0);
    EXPECT_EQ(result.status, ShellResult::Status::Crashed);
    EXPECT_EQ(result.errorTail, QStringLiteral("about to fall over"));
}

TEST(ShellAndWait, WaitsYieldingRepeatedlyWhileTheProgramRunsWhateverTheWindowStyle) {
    QTemporaryDir programFolder;
    const QString program = writeStandInEncoder(programFolder.path(), "sleep 0.5\nexit 3");
    // Each window style must give the same wait behaviour. The 0.5 s sleep spans several 0.1 s
    // waits, so at least two waits are required.
    for (const int windowStyle : {-1, 0, 6, 7}) {
        SCOPED_TRACE(windowStyle);
        WaitingPump pump;
        const ShellResult result = ShellAndWait(program, {}, pump.counting, windowStyle);
        EXPECT_EQ(result.status, ShellResult::Status::Finished);
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_GE(pump.counting.waits, 2);
        // Every counted wait adds 0.1 s, so the total must equal 0.1 times the wait count up to
        // rounding.
        EXPECT_NEAR(pump.counting.waitedSeconds, 0.1 * pump.counting.waits, 1e-9);
    }
    // The command-line tool's pump, which only sleeps, waits just as well.
    NoEventPump sleeping;
    EXPECT_EQ(ShellAndWait(program, {}, sleeping).exitCode, 3);
}

#ifndef _WIN32  // a shell script stands in for the program, and kill() tells it is gone
// The script writes its own process id and then execs sleep, so that id belongs to the sleeping
// process. After the cancel, kill with signal 0, which only probes for existence, must fail with
// ESRCH.
TEST(ShellAndWait, ACancelledWaitEndsTheProgramAndForgetsIt) {
    QTemporaryDir programFolder;
    const QString pidFile = programFolder.filePath(QStringLiteral("pid"));
    const QString program = writeFakeEncoder(
        programFolder.path(), "echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 1000\n");
    CancelToken token;
    WaitingPump pump;
    // onWait runs after each wait, so cancelling during the third wait means ShellAndWait returns
    // after exactly three.
    pump.onWait = [&] {
        if (pump.counting.waits == 3) token.cancel();
    };

    const ShellResult result = ShellAndWait(program, {}, pump.counting, 0, &token);

    EXPECT_EQ(result.status, ShellResult::Status::Cancelled);
    EXPECT_EQ(pump.counting.waits, 3);
    const pid_t pid = readAll(pidFile).trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // The process is gone, so cancelling again must not reach for it.
    token.cancel();
}
#endif

// A token cancelled before the call must yield Cancelled without starting the script, which the
// missing marker file proves.
TEST(ShellAndWait, ATokenCancelledBeforehandStartsNothing) {
    QTemporaryDir programFolder;
    const QString marker = programFolder.filePath(QStringLiteral("ran"));
    const QString program =
        writeFakeEncoder(programFolder.path(), "touch '" + marker.toUtf8() + "'\n");
    CancelToken token;
    token.cancel();
    CountingEventPump pump;
    EXPECT_EQ(ShellAndWait(program, {}, pump, 0, &token).status, ShellResult::Status::Cancelled);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

#ifndef _WIN32  // shell scripts stand in for the reader; Windows keeps Qt's own input pipe
// The input a child reads: at the reader's pace, however fast or slow,
// every byte once and in order; never a wait past a stop or the reader's end.
class ChildInput : public ::testing::Test {
  protected:
    // A program that runs body with its standard input the fed bytes.
    std::unique_ptr<ChildRun> reader(const QByteArray& body, CancelToken* cancel = nullptr) {
        // Starts the script with its output sent to the null device and its input fed through
        // ChildRun's own pipe. The start is checked without aborting the test.
        auto run = std::make_unique<ChildRun>(writeFakeEncoder(folder_.path(), body), QStringList{},
                                              cancel, ErrorOutputTap{});
        run->process().setStandardOutputFile(QProcess::nullDevice());
        run->feedThroughOwnPipe();
        EXPECT_TRUE(run->start());
        return run;
    }
    QString path(const char* name) const { return folder_.filePath(QString::fromLatin1(name)); }
    // Bytes no two pieces of which look alike.
    static QByteArray pattern(int byteCount) {
        QByteArray bytes(byteCount, '\0');
        // Byte i is (7i + i/4093) & 0xFF. The i/4093 term shifts the 256-byte cycle of 7i. For
        // example, i = 4093 gives (28651 + 1) & 0xFF = 236, where 7i alone gives 235.
        for (int i = 0; i < byteCount; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
        return bytes;
    }

    QTemporaryDir folder_;
};

// The reader sleeps 0.3 s before cat starts, so the first pieces are fed while nothing reads, and
// all 5 MiB plus 17 bytes must arrive intact and in order.
TEST_F(ChildInput, EveryByteReachesAReaderThatStartsLateInPiecesOfAnySize) {
    const QByteArray bytes = pattern(5 * 1024 * 1024 + 17);
    const auto run = reader("sleep 0.3\nexec cat > '" + path("got").toUtf8() + "'\n");
    // Pieces grow as piece * 3 + 1000 (1, 1003, 4009, 13027, and so on). Each piece is clamped to
    // the bytes left, so the last one ends exactly at the end.
    for (qsizetype at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 + 1000) {
        piece = std::min(piece, bytes.size() - at);
        ASSERT_TRUE(run->feed(bytes.constData() + at, piece)) << "at " << at;
    }
    // Closing the input gives cat its end of file, so it can finish and the run can succeed.
    ASSERT_TRUE(run->closeInput());
    EXPECT_TRUE(run->waitWithoutWindow().succeeded());
    EXPECT_EQ(readAll(path("got")), bytes);
}

TEST_F(ChildInput, FeedingEndsSoonAfterAStopOrTheReadersEnd) {
    struct Row {
        const char* name;
        QByteArray body;
        bool stop;
    };
    const Row rows[] = {
        {"a reader that never reads, stopped", "exec sleep 1000\n", true},
        {"a reader that ends after 100000 bytes", "exec head -c 100000 > /dev/null\n", false},
        {"a reader that ends at once", "exit 3\n", false},
    };
    // 64 MiB is far more than a pipe holds, so feed cannot finish by buffering. It must fail
    // within 3 s for each row.
    const QByteArray bytes = pattern(64 * 1024 * 1024);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CancelToken token;
        const auto run = reader(row.body, &token);
        std::thread stopper;
        if (row.stop) {
            // The stop is requested from another thread after 300 ms while feed blocks on this
            // one.
            stopper = std::thread([&token] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                token.request();
            });
        }
        QElapsedTimer feeding;
        feeding.start();
        EXPECT_FALSE(run->feed(bytes.constData(), bytes.size()));
        EXPECT_LT(feeding.elapsed(), 3000);
        // The thread holds a reference to token, which is destroyed at the end of this iteration,
        // so it is joined first.
        if (stopper.joinable()) stopper.join();
    }
}
#endif

}  // namespace
}  // namespace duetwave
