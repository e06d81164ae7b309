// duetwave-mix as a user runs it: the whole mix, each stage on its own, the
// habits of a terminal tool (standard input and output, pipes, quiet runs),
// and its answers to bad input.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>

#include "core/decoders/decoder.h"
#include "core/files/localfiles.h"
#include "core/floor/failure.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/fakes.h"
#include "tests/support/tooltest.h"

namespace duetwave {
namespace {

using namespace duetwave::testing;

// Each test gets two fresh folders: work is the tool's working folder, against which the relative
// names in arguments resolve, and temporaryBase is where the tool is told to put its temporary
// files, so a test can check that none are left.
class CliTest : public ::testing::Test {
  protected:
    // standardInput: a file to give the tool as its standard input, through
    // a pipe; none gives it nothing.
    ToolRun run(const QStringList& arguments, const QString& standardInput = QString()) {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // TMPDIR points the tool's temporary files into temporaryBase; without it they would go to
        // the system's folder and temporaryBaseIsEmpty would prove nothing.
        environment.insert(QStringLiteral("TMPDIR"), temporaryBase.path());
        tool.setProcessEnvironment(environment);
        tool.setWorkingDirectory(work.path());
        tool.start(programDir() + QStringLiteral("/duetwave-mix"), arguments);
        // The whole file is written before the write channel is closed; closing it gives the tool
        // end of file on its standard input, and with no file given the tool meets that end at
        // once instead of waiting for input that never comes.
        if (!standardInput.isEmpty()) tool.write(readAll(standardInput));
        tool.closeWriteChannel();
        // finish waits up to its default of 120 s; a crash or a run still going by then gives
        // exitCode -1.
        return finish(tool);
    }
    // Lists the folder's entries apart from "." and ".."; an empty list means the tool left
    // nothing in its temporary folder.
    bool temporaryBaseIsEmpty() const {
        return QDir(temporaryBase.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
            .isEmpty();
    }
    // QTemporaryDir makes each folder when the fixture is built and removes it with its contents
    // when the test ends.
    QTemporaryDir work, temporaryBase;
};

// The three stages are chained through files in work: merge's output is encode's input, and
// encode's output is decode's input.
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
    // back holds interleaved stereo samples, so size / 2 / 44100 is seconds: a 0.5 s tone gives
    // 44100 samples, 44100 / 2 / 44100 = 0.5; 0.03 s (1323 frames) of leeway allows for what the
    // MP3 round trip adds or drops.
    EXPECT_NEAR(double(back.size()) / 2 / 44100, 0.5, 0.03);
}

TEST_F(CliTest, FileNamesThatLookLikeOptionsAreFilesAfterTheDoubleDash) {
    writeWave(work.filePath(QStringLiteral("-a.wav")), sineTone(0.2, 44100, 2, 440), 44100, 2);
    // "--" comes first, so "encode" and both dashed names after it are taken as a command and
    // files, not options.
    const ToolRun encode = run({QStringLiteral("--"), QStringLiteral("encode"),
                                QStringLiteral("-a.wav"), QStringLiteral("-out.mp3")});
    EXPECT_EQ(encode.exitCode, 0) << encode.standardError.toStdString();
    EXPECT_TRUE(QFileInfo(work.filePath(QStringLiteral("-out.mp3"))).size() > 0);
}

// Standard input and output as sox and ffmpeg users expect them: "-" and
// pipes are streams, a file named "-" is never read, and the mix is the same
// whichever way its bytes come and go.
TEST_F(CliTest, StandardInputAndOutputArePipesAndAFileNamedDashIsNeverRead) {
    writeMp3Tone(work.filePath(QStringLiteral("first.mp3")), 0.6, 44100, 2, 440);
    writeMp3Tone(work.filePath(QStringLiteral("second.mp3")), 0.4, 44100, 2, 660);
    // A file literally named "-" with a different tone: had the tool read it instead of its
    // standard input, the piped mix would not match the reference.
    writeMp3Tone(work.filePath(QStringLiteral("-")), 0.2, 44100, 2, 880);  // a stale file
    const QString first = work.filePath(QStringLiteral("first.mp3"));
    const QStringList pair{QStringLiteral("first.mp3"), QStringLiteral("second.mp3")};
    // The reference mix, made from named files; every later run is compared byte for byte with it,
    // hence ASSERT.
    ASSERT_EQ(run(pair + QStringList{QStringLiteral("file.mp3")}).exitCode, 0);
    const QByteArray mix = readAll(work.filePath(QStringLiteral("file.mp3")));

    // first.mp3's bytes reach the tool only through the pipe, as "-".
    const ToolRun piped = run(
        {QStringLiteral("-"), QStringLiteral("second.mp3"), QStringLiteral("piped.mp3")}, first);
    ASSERT_EQ(piped.exitCode, 0) << piped.standardError.toStdString();
    EXPECT_SAME_BYTES(readAll(work.filePath(QStringLiteral("piped.mp3"))), mix);

    // The same pipe named by its device path instead of "-".
    const ToolRun devStdin =
        run({QStringLiteral("/dev/stdin"), QStringLiteral("second.mp3"), QStringLiteral("dev.mp3")},
            first);
    ASSERT_EQ(devStdin.exitCode, 0) << devStdin.standardError.toStdString();
    EXPECT_SAME_BYTES(readAll(work.filePath(QStringLiteral("dev.mp3"))), mix);

    // Into a pipe the encoder cannot go back to write its tag frame; the
    // frames of the mix are the same.
    for (const QString& output : {QStringLiteral("-"), QStringLiteral("/dev/stdout")}) {
        SCOPED_TRACE(output.toStdString());
        const ToolRun toOutput = run(pair + QStringList{output});
        ASSERT_EQ(toOutput.exitCode, 0) << toOutput.standardError.toStdString();
        // The piped output lacks only the tag frame, so it may be shorter than the file mix, but
        // by less than 2000 bytes.
        EXPECT_GT(toOutput.outputBytes.size(), mix.size() - 2000);
        // right() takes the mix's last bytes, as many as came out of the pipe: everything after
        // the missing tag frame must agree.
        EXPECT_SAME_BYTES(toOutput.outputBytes, mix.right(toOutput.outputBytes.size()));
        // Through a pipe that is not a terminal, a successful run writes nothing to standard
        // error.
        EXPECT_EQ(toOutput.standardError, QString());
    }
    EXPECT_TRUE(temporaryBaseIsEmpty());
}

// The system's words for a file that is not there.
QString missingFileReason(const QString& path) {
    // The expected text is taken from an actual open of the missing file, so the test follows the
    // system's wording rather than a fixed string.
    try {
        LocalFiles().openForReading(path);
    } catch (const RuntimeFailure& failure) {
        return failure.reason();
    }
    // Reached only when the open did not throw; the test then fails and the rows expecting this
    // reason cannot match.
    ADD_FAILURE() << "opened " << path.toStdString();
    return {};
}

// A failure on a terminal is one plain line: the file as the system writes
// paths, what is wrong, what to do. Never the window's report, with its
// procedure, line and support address.
TEST_F(CliTest, BadInputGetsOneLineNamingTheFileAndAFailingStatus) {
    const auto shown = [&](const char* name) {
        // Paths as the tool shows them: with native separators, backslashes on Windows.
        return QDir::toNativeSeparators(work.filePath(QString::fromUtf8(name)));
    };
    // Text under an .mp3 name, so the tool has to judge by content, not by suffix.
    writeAll(work.filePath(QStringLiteral("text.mp3")), "hello\n");
    writeMp3Tone(work.filePath(QStringLiteral("tone.mp3")), 0.3, 44100, 2, 440);
    writeWave(work.filePath(QStringLiteral("a.wav")), sineTone(0.2, 44100, 2, 440), 44100, 2);
    const QString nope = shown("nope.mp3");
    const QString missing = QStringLiteral(": ") +
                            missingFileReason(work.filePath(QStringLiteral("nope.mp3"))) +
                            QStringLiteral(". Check the name and try again.");
    const QString noFolder =
        shown("no such folder") +
        QStringLiteral(": no such folder; choose another place for the output.");
    // exitCode is 2 for a wrong command line and 1 for a failure with a file, as the rows show.
    struct Row {
        const char* name;
        QStringList arguments;
        int exitCode;
        QString line;
    };
    const Row rows[] = {
        {"no arguments",
         {},
         2,
         QStringLiteral("expected FIRST SECOND OUTPUT, or a command; see 'duetwave-mix --help'.")},
        {"an unknown option",
         {QStringLiteral("--loud")},
         2,
         QStringLiteral("unknown option --loud; see 'duetwave-mix --help'.")},
        {"a command with too few files",
         {QStringLiteral("decode"), QStringLiteral("tone.mp3")},
         2,
         QStringLiteral("'decode' takes 2 files; see 'duetwave-mix --help'.")},
        {"a missing second input",
         {QStringLiteral("tone.mp3"), QStringLiteral("nope.mp3"), QStringLiteral("o.mp3")},
         1,
         nope + missing},
        {"a text file",
         {QStringLiteral("text.mp3"), QStringLiteral("tone.mp3"), QStringLiteral("o.mp3")},
         1,
         shown("text.mp3") +
             QStringLiteral(": not audio that Duetwave can read. See 'duetwave-mix --help' for "
                            "the formats it reads.")},
        {"an output folder that does not exist",
         {QStringLiteral("tone.mp3"), QStringLiteral("tone.mp3"),
          QStringLiteral("no/such/dir/o.mp3")},
         1,
         shown("no/such/dir") +
             QStringLiteral(": no such folder; choose another place for the output.")},
        {"an output that is an input",
         {QStringLiteral("tone.mp3"), QStringLiteral("text.mp3"), QStringLiteral("./tone.mp3")},
         1,
         shown("tone.mp3") +
             QStringLiteral(": is one of the inputs; choose another name for the output.")},
        {"decoding a missing file",
         {QStringLiteral("decode"), QStringLiteral("nope.mp3"), QStringLiteral("o.wav")},
         1,
         nope + missing},
        {"merging a missing file",
         {QStringLiteral("merge"), QStringLiteral("nope.wav"), QStringLiteral("a.wav"),
          QStringLiteral("o.wav")},
         1,
         shown("nope.wav") + missing},
        {"decoding into a folder that is not there",
         {QStringLiteral("decode"), QStringLiteral("tone.mp3"),
          QStringLiteral("no such folder/out.wav")},
         1,
         noFolder},
        {"merging into a folder that is not there",
         {QStringLiteral("merge"), QStringLiteral("a.wav"), QStringLiteral("a.wav"),
          QStringLiteral("no such folder/out.wav")},
         1,
         noFolder},
        {"encoding into a folder that is not there",
         {QStringLiteral("encode"), QStringLiteral("a.wav"),
          QStringLiteral("no such folder/out.mp3")},
         1,
         noFolder},
        {"standard input twice",
         {QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("o.mp3")},
         1,
         QStringLiteral("standard input: can be only one of the inputs; pipe the other in from a "
                        "file or name it.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row runs in the same work folder, so a row's output, had one been made, would
        // still be there for the checks after the loop.
        const ToolRun result = run(row.arguments);
        EXPECT_EQ(result.exitCode, row.exitCode);
        // Exactly one line: the tool's name, the row's text and one line ending, nothing else on
        // standard error.
        EXPECT_EQ(result.standardError, QStringLiteral("duetwave-mix: ") + row.line + u'\n');
        // Checked after every row: a failing run leaves no temporary files either.
        EXPECT_TRUE(temporaryBaseIsEmpty());
    }
    // o.mp3 and o.wav are the outputs named by the failing rows; none of them may create its
    // output.
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("o.mp3"))));
    EXPECT_FALSE(QFileInfo::exists(work.filePath(QStringLiteral("o.wav"))));
}

TEST_F(CliTest, HelpAndVersionGoToStandardOutput) {
    const ToolRun help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.standardOutput.startsWith(QStringLiteral("Usage: duetwave-mix")));
    // Every format named, and every line within an 80-column terminal.
    EXPECT_TRUE(
        help.standardOutput.simplified().contains(QString::fromLatin1(decoding::kFormatsRead)));
    // The empty piece after the final line ending has size 0, so it passes.
    for (const QString& line : help.standardOutput.split(u'\n')) {
        EXPECT_LT(line.size(), 80) << line.toStdString();
    }
    const ToolRun version = run({QStringLiteral("--version")});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.standardOutput.startsWith(QStringLiteral("duetwave-mix ")));
}

// duetwave-mix under a terminal, as a person sees it: script(1) gives it one.
class TerminalTest : public CliTest {
  protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body as well.
        if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty()) {
            GTEST_SKIP() << "no script(1) to give the tool a terminal";
        }
        // The tool from a folder of its own, beside an encoder that draws
        // lame's frame counter, slowly, and takes its input from a file or
        // from its standard input ("-"), as lame does.
        tool = copyOfTheTool(programCopy.path());
        ASSERT_FALSE(tool.isEmpty());
        // The script writes its header and then redraws its counter with "\r", 0/400 and, a second
        // later, 200/400; it reads its second argument, or its standard input when that is "-",
        // and writes to its third.
        writeFakeEncoder(
            programCopy.path(),
            "printf '    Frame          |  CPU time/estim | REAL time/estim |\\n' >&2\n"
            "printf '\\r     0/400    ( 0%%)|    0:00/    0:00|' >&2\nsleep 1\n"
            "printf '\\r   200/400    (50%%)|    0:01/    0:02|' >&2\nsleep 0.2\n"
            "if [ \"$2\" = - ]; then cat > \"$3\"; else cp \"$2\" \"$3\"; fi\n");
        writeMp3Tone(work.filePath(QStringLiteral("first.mp3")), 0.5, 44100, 2, 440);
        writeMp3Tone(work.filePath(QStringLiteral("second.mp3")), 0.3, 44100, 2, 660);
    }

    // What the terminal showed, each redrawing of the line on a line of its own.
    QStringList onATerminal(const QStringList& arguments) {
        QStringList quoted;
        // Each argument, the tool's path first, is wrapped in single quotes for the shell that
        // script -c starts, so names with spaces stay whole.
        for (const QString& argument : QStringList{tool} + arguments) {
            quoted << QLatin1Char('\'') + argument + QLatin1Char('\'');
        }
        QProcess terminal;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temporaryBase.path());
        terminal.setProcessEnvironment(environment);
        terminal.setWorkingDirectory(work.path());
        // script -q prints none of its own messages, -e returns the tool's exit code, and
        // /dev/null keeps no typescript; its standard output is what the terminal showed.
        terminal.start(QStringLiteral("script"),
                       {QStringLiteral("-q"), QStringLiteral("-e"), QStringLiteral("-c"),
                        quoted.join(u' '), QStringLiteral("/dev/null")});
        const ToolRun result = finish(terminal);
        EXPECT_EQ(result.exitCode, 0) << result.standardOutput.toStdString();
        // Worked out from the raw output, before the carriage returns below are turned into line
        // breaks.
        leftOnScreen = whatStays(result.standardOutput);
        QString shown = result.standardOutput;
        // "\r\n" is replaced first; done the other way, each "\r\n" would split into two breaks.
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        shown.replace(u'\r', u'\n');
        QStringList lines;
        // trimmed() strips the spaces a redraw uses to cover longer text before it.
        for (const QString& line : shown.split(u'\n', Qt::SkipEmptyParts)) lines << line.trimmed();
        return lines;
    }

    // The lines a terminal shows once all was written: a carriage return goes
    // back to the start of the line, and what follows is written over it.
    static QStringList whatStays(const QString& written) {
        // One empty line to start, the cursor at its first column.
        QStringList lines{QString()};
        qsizetype column = 0;
        for (const QChar c : written) {
            if (c == u'\n') {
                lines << QString();
                column = 0;
            } else if (c == u'\r') {
                column = 0;
            } else {
                // leftJustified pads with spaces up to the cursor, then one character is
                // overwritten, or appended at the end: "abc\rX" leaves "Xbc".
                lines.last() = lines.last().leftJustified(column).replace(column, 1, c);
                ++column;
            }
        }
        // Lines left blank, such as a progress line wiped with spaces, are not counted, so a run
        // that clears its line leaves an empty list.
        lines.removeIf([](const QString& line) { return line.trimmed().isEmpty(); });
        return lines;
    }

    QTemporaryDir programCopy;
    QString tool;
    // Set by onATerminal, so it describes only the most recent run.
    QStringList leftOnScreen;  // by the last run
};

TEST_F(TerminalTest, TheLineNamesEachStageInPlainWordsAndTheEncodingsPercentageAndTimeLeft) {
    const QStringList mixLines = onATerminal(
        {QStringLiteral("first.mp3"), QStringLiteral("second.mp3"), QStringLiteral("mix.mp3")});
    const QString mixShown = mixLines.join(u'\n');
    // The lines expected among the redraws, each after trimming; "100%, 0:00 left" is the
    // encoding's last redraw.
    for (const QString& shown :
         {QStringLiteral("decoding first.mp3"), QStringLiteral("decoding second.mp3"),
          QStringLiteral("encoding 100%, 0:00 left")}) {
        EXPECT_TRUE(mixLines.contains(shown)) << shown.toStdString() << " not in:\n"
                                              << mixShown.toStdString();
    }
    // "Merging" and "Done" are words the window uses; the terminal line must use others.
    EXPECT_FALSE(mixShown.contains(QStringLiteral("Merging"))) << "the window's words";
    EXPECT_FALSE(mixShown.contains(QStringLiteral("Done"))) << "a success says nothing";
    EXPECT_EQ(leftOnScreen, QStringList{}) << "a success leaves no line behind";

    // The stages on their own: the merge's percentage, lame's frame counter.
    writeWave(work.filePath(QStringLiteral("a.wav")), sineTone(0.5, 44100, 2, 440), 44100, 2);
    // a.wav merged with itself; the merge draws its own percentage, without the encoder's frame
    // counter.
    const QStringList merged = onATerminal({QStringLiteral("merge"), QStringLiteral("a.wav"),
                                            QStringLiteral("a.wav"), QStringLiteral("aa.wav")});
    EXPECT_TRUE(merged.contains(QStringLiteral("mixing 100%"))) << merged.join(u'\n').toStdString();
    const QStringList encoded =
        onATerminal({QStringLiteral("encode"), QStringLiteral("aa.wav"), QStringLiteral("aa.mp3")});
    const QString all = encoded.join(u'\n');
    // From the fake encoder's 0/400 frame, the percentage padded to three characters.
    EXPECT_TRUE(encoded.contains(QStringLiteral("encoding   0%"))) << all.toStdString();
    // Half done after a second: a second left.
    EXPECT_TRUE(encoded.contains(QStringLiteral("encoding  50%, 0:01 left"))) << all.toStdString();
}

TEST_F(TerminalTest, QuietShowsNothingOnSuccess) {
    const QStringList lines =
        onATerminal({QStringLiteral("--quiet"), QStringLiteral("first.mp3"),
                     QStringLiteral("second.mp3"), QStringLiteral("mix.mp3")});
    // Empty means no line was drawn at all, not only that none was left behind.
    EXPECT_EQ(lines, QStringList{});
}

}  // namespace
}  // namespace duetwave
