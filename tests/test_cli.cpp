// duetwave-mix as a user runs it: the whole mix of the sample files, each
// stage on its own, and its answers to bad input.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>

#include "mixing/modwave.h"
#include "mixing/mp3towave.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/fakes.h"
#include "tests/support/tooltest.h"

namespace duetwave {
namespace {

using namespace duetwave::testing;

class CliTest : public ::testing::Test {
  protected:
    ToolRun run(const QStringList& arguments) {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temporaryBase.path());
        tool.setProcessEnvironment(environment);
        tool.setWorkingDirectory(work.path());
        tool.start(programDir() + QStringLiteral("/duetwave-mix"), arguments);
        return finish(tool);
    }
    bool temporaryBaseIsEmpty() const {
        return QDir(temporaryBase.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
            .isEmpty();
    }
    QString decodeToWave(const QString& input, const QString& name) {
        RecordingMessageSink sink;
        CountingEventPump pump;
        LocalFiles files;
        auto library = makeDecodingLayer(files);
        library->BASS_Init(0, 44100, 0, nullptr, nullptr);
        WaveConverter converter(*library, sink, pump, files);
        const QString wave = work.filePath(name);
        EXPECT_TRUE(converter.ConvertMp3ToWave(input, wave))
            << sink.texts().join(u'\n').toStdString();
        return wave;
    }

    QTemporaryDir work, temporaryBase;
};

double correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

TEST_F(CliTest, MixesTheSampleFilesIntoTheExpectedMix) {
    const QString sample1 = programDir() + QStringLiteral("/Samples/sample1.mp3");
    const QString sample2 = programDir() + QStringLiteral("/Samples/sample2.mp3");
    const QString output = work.filePath(QStringLiteral("the mix.mp3"));
    const ToolRun mix = run({sample1, sample2, output});
    ASSERT_EQ(mix.exitCode, 0) << mix.standardError.toStdString();
    EXPECT_TRUE(temporaryBaseIsEmpty());

    // The same stages by hand give the expected mix; the encoded one must match it.
    RecordingProgress progress;
    RecordingMessageSink sink;
    LocalFiles files;
    const QString expected = work.filePath(QStringLiteral("expected.wav"));
    ASSERT_TRUE(modWave::MergeWave(decodeToWave(sample1, QStringLiteral("1.wav")),
                                   decodeToWave(sample2, QStringLiteral("2.wav")), expected,
                                   progress, sink, files));
    const auto want = waveSamples(expected);
    const auto got = waveSamples(decodeToWave(output, QStringLiteral("got.wav")));
    EXPECT_NEAR(double(got.size()), double(want.size()), 2 * 1152 * 2);
    EXPECT_GT(correlation(want, got), 0.98);
}

TEST_F(CliTest, EachStageRunsOnItsOwn) {
    writeWave(work.filePath(QStringLiteral("a.wav")), sineTone(0.5, 44100, 2, 440), 44100, 2);
    writeWave(work.filePath(QStringLiteral("b.wav")), sineTone(0.3, 44100, 2, 660), 44100, 2);
    EXPECT_EQ(run({QStringLiteral("merge"), QStringLiteral("a.wav"), QStringLiteral("b.wav"),
                   QStringLiteral("ab.wav")})
                  .exitCode,
              0);
    EXPECT_EQ(run({QStringLiteral("encode"), QStringLiteral("ab.wav"), QStringLiteral("ab.mp3")})
                  .exitCode,
              0);
    EXPECT_EQ(run({QStringLiteral("decode"), QStringLiteral("ab.mp3"), QStringLiteral("back.wav")})
                  .exitCode,
              0);
    const auto back = waveSamples(work.filePath(QStringLiteral("back.wav")));
    EXPECT_NEAR(double(back.size()) / 2 / 44100, 0.5, 0.03);
}

TEST_F(CliTest, FileNamesThatLookLikeOptionsAreFilesAfterTheDoubleDash) {
    writeWave(work.filePath(QStringLiteral("-a.wav")), sineTone(0.2, 44100, 2, 440), 44100, 2);
    const ToolRun encode = run({QStringLiteral("--"), QStringLiteral("encode"),
                                QStringLiteral("-a.wav"), QStringLiteral("-out.mp3")});
    EXPECT_EQ(encode.exitCode, 0) << encode.standardError.toStdString();
    EXPECT_TRUE(QFileInfo(work.filePath(QStringLiteral("-out.mp3"))).size() > 0);
}

TEST_F(CliTest, BadInputGetsAMessageAndAFailingStatus) {
    writeAll(work.filePath(QStringLiteral("text.mp3")), "hello\n");
    writeMp3Tone(work.filePath(QStringLiteral("tone.mp3")), 0.3, 44100, 2, 440);
    struct Row {
        const char* name;
        QStringList arguments;
        int exitCode;
        QString message;
    };
    const Row rows[] = {
        {"no arguments", {}, 2, QStringLiteral("expected FIRST SECOND OUTPUT")},
        {"an unknown option",
         {QStringLiteral("--loud")},
         2,
         QStringLiteral("unknown option --loud")},
        {"an empty first path",
         {QString(), QStringLiteral("tone.mp3"), QStringLiteral("o.mp3")},
         1,
         QStringLiteral("You forgot to input first mp3 file.")},
        {"a missing second input",
         {QStringLiteral("tone.mp3"), QStringLiteral("nope.mp3"), QStringLiteral("o.mp3")},
         1,
         QStringLiteral("Second mp3 file not found.")},
        {"a text file",
         {QStringLiteral("text.mp3"), QStringLiteral("tone.mp3"), QStringLiteral("o.mp3")},
         1,
         QStringLiteral("Can't read the file...text.mp3")},
        {"an output folder that does not exist",
         {QStringLiteral("tone.mp3"), QStringLiteral("tone.mp3"),
          QStringLiteral("no/such/dir/o.mp3")},
         1,
         QStringLiteral("/no/such/dir does not exist. Please choose another place")},
        {"decoding a missing file",
         {QStringLiteral("decode"), QStringLiteral("nope.mp3"), QStringLiteral("o.wav")},
         1,
         QStringLiteral("nope.mp3: file not found.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ToolRun result = run(row.arguments);
        EXPECT_EQ(result.exitCode, row.exitCode);
        EXPECT_TRUE(result.standardError.contains(row.message))
            << result.standardError.toStdString();
        EXPECT_TRUE(temporaryBaseIsEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("o.mp3"))));
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("o.wav"))));
}

TEST_F(CliTest, HelpAndVersionGoToStandardOutput) {
    const ToolRun help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.standardOutput.startsWith(QStringLiteral("Usage: duetwave-mix")));
    const ToolRun version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.standardOutput.startsWith(QStringLiteral("duetwave-mix ")));
}

// A failure on a terminal is one plain line: the file, what is wrong, what to
// do. Never the window's report, with its procedure, line and support address.
TEST_F(CliTest, FailuresArePlainLinesNamingTheFileTheReasonAndWhatToDo) {
    writeMp3Tone(work.filePath(QStringLiteral("tone.mp3")), 0.3, 44100, 2, 440);
    writeWave(work.filePath(QStringLiteral("a.wav")), sineTone(0.2, 44100, 2, 440), 44100, 2);
    const QString missingFolder = work.filePath(QStringLiteral("no such folder"));
    struct Row {
        const char* name;
        QStringList arguments;
        QString line;
    };
    const Row rows[] = {
        {"decoding into a folder that is not there",
         {QStringLiteral("decode"), QStringLiteral("tone.mp3"),
          QStringLiteral("no such folder/out.wav")},
         missingFolder +
             QStringLiteral("/out.wav: No such file or directory. Check the name and try again.")},
        {"merging into a folder that is not there",
         {QStringLiteral("merge"), QStringLiteral("a.wav"), QStringLiteral("a.wav"),
          QStringLiteral("no such folder/out.wav")},
         missingFolder +
             QStringLiteral("/out.wav: No such file or directory. Check the name and try again.")},
        {"encoding into a folder that is not there",
         {QStringLiteral("encode"), QStringLiteral("a.wav"),
          QStringLiteral("no such folder/out.mp3")},
         missingFolder +
             QStringLiteral("/out.mp3: No such file or directory. Check the name and try again.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ToolRun result = run(row.arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardError, QStringLiteral("duetwave-mix: ") + row.line + u'\n');
        EXPECT_TRUE(temporaryBaseIsEmpty());
    }
}

// duetwave-mix under a terminal, as a person sees it: script(1) gives it one.
class TerminalTest : public CliTest {
  protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty()) {
            GTEST_SKIP() << "no script(1) to give the tool a terminal";
        }
        // The tool from a folder of its own, beside an encoder that draws
        // lame's frame counter, slowly.
        tool = programCopy.filePath(QStringLiteral("duetwave-mix"));
        ASSERT_TRUE(QFile::copy(programDir() + QStringLiteral("/duetwave-mix"), tool));
        writeFakeEncoder(
            programCopy.path(),
            "printf '    Frame          |  CPU time/estim | REAL time/estim |\\n' >&2\n"
            "printf '\\r     0/400    ( 0%%)|    0:00/    0:00|' >&2\nsleep 1\n"
            "printf '\\r   200/400    (50%%)|    0:01/    0:02|' >&2\nsleep 0.2\n"
            "cp \"$2\" \"$3\"\n");
        writeMp3Tone(work.filePath(QStringLiteral("first.mp3")), 0.5, 44100, 2, 440);
        writeMp3Tone(work.filePath(QStringLiteral("second.mp3")), 0.3, 44100, 2, 660);
    }

    // What the terminal showed, each redrawing of the line on a line of its own.
    QStringList onATerminal(const QStringList& arguments) {
        QStringList quoted;
        for (const QString& argument : QStringList{tool} + arguments) {
            quoted << QLatin1Char('\'') + argument + QLatin1Char('\'');
        }
        QProcess terminal;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temporaryBase.path());
        terminal.setProcessEnvironment(environment);
        terminal.setWorkingDirectory(work.path());
        terminal.start(QStringLiteral("script"),
                       {QStringLiteral("-q"), QStringLiteral("-e"), QStringLiteral("-c"),
                        quoted.join(u' '), QStringLiteral("/dev/null")});
        const ToolRun result = finish(terminal);
        EXPECT_EQ(result.exitCode, 0) << result.standardOutput.toStdString();
        QString shown = result.standardOutput;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        shown.replace(u'\r', u'\n');
        QStringList lines;
        for (const QString& line : shown.split(u'\n', Qt::SkipEmptyParts)) lines << line.trimmed();
        return lines;
    }

    QTemporaryDir programCopy;
    QString tool;
};

TEST_F(TerminalTest, TheLineNamesEachStageInPlainWordsAndTheEncodingsPercentageAndTimeLeft) {
    const QStringList lines = onATerminal(
        {QStringLiteral("first.mp3"), QStringLiteral("second.mp3"), QStringLiteral("mix.mp3")});
    const QString all = lines.join(u'\n');
    for (const QString& shown :
         {QStringLiteral("decoding first.mp3"), QStringLiteral("decoding second.mp3"),
          QStringLiteral("mixing 100%"), QStringLiteral("encoding   0%"),
          QStringLiteral("duetwave-mix: Done.")}) {
        EXPECT_TRUE(lines.contains(shown)) << shown.toStdString() << " not in:\n"
                                           << all.toStdString();
    }
    // Half done after a second: a second left.
    EXPECT_TRUE(lines.contains(QStringLiteral("encoding  50%, 0:01 left"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("Merging"))) << "the window's words";
}

TEST_F(TerminalTest, QuietShowsNoLineButTheMessages) {
    const QStringList lines =
        onATerminal({QStringLiteral("--quiet"), QStringLiteral("first.mp3"),
                     QStringLiteral("second.mp3"), QStringLiteral("mix.mp3")});
    EXPECT_EQ(lines, QStringList{QStringLiteral("duetwave-mix: Done.")});
}

}  // namespace
}  // namespace duetwave
