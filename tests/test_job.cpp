// The mixing job from click to "Done.", with the real decoder and encoder, and
// every way it can end early.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/encode/encoderfailure.h"
#include "core/floor/failure.h"
#include "core/floor/pathnames.h"
#include "core/stream/streamedmix.h"
#include "job/mixingjob.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/failingfiles.h"
#include "tests/support/fakes.h"
#include "tests/support/fileattributes.h"
#include "tests/support/forwardingaudio.h"

namespace duetwave {
namespace {

using namespace duetwave::testing;
using testing::FailingFiles;

// Shared inputs, made once: encoding them is the slow part.
class JobTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Allocated on the heap so the folder and its encoded inputs outlive each test's fixture
        // and are made once per suite. The arguments give path, seconds, sample rate, channels and
        // tone; short.mp3 gets tone 0.0, which the later test describes as silence.
        inputs_ = new QTemporaryDir();
        writeMp3Tone(inputs_->filePath(QStringLiteral("first tone.mp3")), 2.0, 44100, 2, 440);
        writeMp3Tone(inputs_->filePath(QStringLiteral("second.mp3")), 1.0, 44100, 2, 660);
        writeMp3Tone(inputs_->filePath(QStringLiteral("voice22k.mp3")), 3.0, 22050, 1, 440);
        writeMp3Tone(inputs_->filePath(QStringLiteral("short.mp3")), 0.5, 44100, 2, 0.0);
        // Same length, rate and channels as "first tone.mp3", so the streamed comparison has a row
        // of two equal inputs.
        writeMp3Tone(inputs_->filePath(QStringLiteral("equal.mp3")), 2.0, 44100, 2, 550);
        // A module input, written from bytes, gives the streamed comparison a row that is not MP3.
        writeAll(inputs_->filePath(QStringLiteral("tune.mod")), tinyModule());
    }
    static void TearDownTestSuite() {
        // Deleting the QTemporaryDir removes the folder and every input in it. Nulling the pointer
        // makes any later use fail at once instead of reaching a freed object.
        delete inputs_;
        inputs_ = nullptr;
    }
    // Only valid between SetUpTestSuite and TearDownTestSuite, because it dereferences inputs_.
    static QString input(const char* name) { return inputs_->filePath(QString::fromUtf8(name)); }

    // gtest builds a new fixture for every test, so each test starts with fresh fakes, empty
    // temporary folders and the default pair of inputs, 2 s and 1 s.
    void SetUp() override {
        clock.stepPerReading = 0.25;
        // The decoding layer is built over files, so read failures a test sets on files reach the
        // real decoder.
        library_ = testing::readyDecodingLayer(files);
        converter_ = std::make_unique<WaveConverter>(*library_, pump, files);
        window.first = input("first tone.mp3");
        window.second = input("second.mp3");
        output = outputs.filePath(QStringLiteral("mix.mp3"));
        // One queued answer makes the save dialog choose mix.mp3. Tests that want another answer,
        // or a cancel, replace the whole list.
        dialog.answers << output;
    }

    // converter: the window's decoder, when not the fixture's.
    MixingJob makeJob(WaveConverter* converter = nullptr) {
        // The initializers follow the declaration order of JobServices. The location string is the
        // one read back from failure reports, and the temporary base is where the job's work
        // folder must vanish from.
        JobServices services{window,
                             dialog,
                             progress,
                             messages,
                             pump,
                             clock,
                             converter != nullptr ? *converter : *converter_,
                             files,
                             QStringLiteral("Form1.PushButton2_Click"),
                             programFolder.path(),
                             temporaryBase.path(),
                             1.0};
        // Each call builds a new job from the same services. Tests that need one job for both run
        // and abandon keep the returned object.
        return MixingJob(services);
    }
    bool temporaryBaseIsEmpty() const {
        // AllEntries without QDir::Hidden lists files, folders and drives but not hidden entries,
        // and NoDotAndDotDot drops "." and "..". Any other leftover makes the folder count as not
        // empty.
        return QDir(temporaryBase.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
            .isEmpty();
    }
    // Checks the state every job that got past its checks must return to: progress at 0 with its
    // idle text, the pointer back to default, and no work folder left.
    void expectAtRest() {
        EXPECT_EQ(progress.value, 0);
        EXPECT_EQ(progress.text, QStringLiteral("Progress Bar"));
        // An ASSERT in a void helper ends only this helper. The calling test carries on with its
        // own checks.
        ASSERT_FALSE(window.pointerShapes.empty());
        EXPECT_EQ(window.pointerShapes.back(), kPointerDefault);
        EXPECT_TRUE(temporaryBaseIsEmpty());
    }
    // A stand-in encoder in the program folder, found before the real one.
    void installEncoder(const QByteArray& plan) { writeStandInEncoder(programFolder.path(), plan); }

    static QTemporaryDir* inputs_;
    QTemporaryDir outputs, programFolder, temporaryBase;
    FakeJobWindow window;
    ScriptedFileDialog dialog;
    RecordingProgress progress;
    RecordingMessageSink messages;
    CountingEventPump pump;
    FakeClock clock;
    // Declared before library_ and converter_, so it is destroyed after both, and they never
    // outlive the file layer they were given.
    FailingFiles files;  // the machine's own files, until a test makes some fail
    std::unique_ptr<AudioLibrary> library_;
    // Declared after library_, so it is destroyed first, while the library it refers to still
    // exists.
    std::unique_ptr<WaveConverter> converter_;
    QString output;
};

QTemporaryDir* JobTest::inputs_ = nullptr;

// The rows share one fixture, so messages are cleared each time. The last two checks show that no
// refusal ever opened the save dialog or changed the pointer.
TEST_F(JobTest, ChecksRunInOrderAndStopAtTheFirstComplaint) {
    struct Row {
        const char* name;
        QString first, second;
        QString message;
    };
    const QString missing = outputs.filePath(QStringLiteral("missing.mp3"));
    // The second row has a missing first file and an empty second. Its message names the second,
    // so both emptiness checks come before either presence check.
    const Row rows[] = {
        {"both empty: only the first is named", "", "", "You forgot to input first mp3 file."},
        {"emptiness is tested before presence", missing, "",
         "You forgot to input second mp3 file."},
        {"first missing", missing, input("second.mp3"), "First mp3 file not found."},
        {"second missing", input("second.mp3"), missing, "Second mp3 file not found."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        messages.messages.clear();
        window.first = row.first;
        window.second = row.second;
        EXPECT_EQ(makeJob().run(), JobOutcome::Refused);
        ASSERT_EQ(messages.texts(), QStringList{row.message});
        EXPECT_EQ(messages.messages[0].style, MessageStyle::Exclamation);
        EXPECT_EQ(messages.messages[0].caption, QStringLiteral("Duetwave"));
    }
    EXPECT_TRUE(dialog.shown.isEmpty());
    EXPECT_TRUE(window.pointerShapes.empty());
}

// A hidden file and a folder fail the presence test. Brackets are taken literally, and '*' and '?'
// match. A folder path ending in a separator passes when it holds an ordinary file, but the empty
// folder.mp3 does not.
TEST_F(JobTest, PresenceTestTakesWildcardsAndSkipsHiddenFilesAndFolders) {
    QTemporaryDir dir;
    writeAll(dir.filePath(QStringLiteral(".hidden.mp3")), "x");
    // Stops the test if the file cannot be given its hidden attribute, since the next check would
    // then mean nothing.
    ASSERT_TRUE(testing::markHidden(dir.filePath(QStringLiteral(".hidden.mp3"))));
    writeAll(dir.filePath(QStringLiteral("Song [live].mp3")), "x");
    QDir(dir.path()).mkdir(QStringLiteral("folder.mp3"));
    EXPECT_FALSE(passesPresenceTest(dir.filePath(QStringLiteral(".hidden.mp3"))));
    EXPECT_FALSE(passesPresenceTest(dir.filePath(QStringLiteral("folder.mp3"))));
    EXPECT_TRUE(passesPresenceTest(dir.filePath(QStringLiteral("Song [live].mp3"))));
    EXPECT_TRUE(passesPresenceTest(dir.filePath(QStringLiteral("*.mp3"))));
    EXPECT_TRUE(passesPresenceTest(dir.filePath(QStringLiteral("So?g*"))));
    EXPECT_TRUE(passesPresenceTest(dir.path() + QLatin1Char('/')));
    EXPECT_FALSE(passesPresenceTest(dir.filePath(QStringLiteral("*.wav"))));
    EXPECT_FALSE(passesPresenceTest(dir.filePath(QStringLiteral("folder.mp3")) + QLatin1Char('/')));
}

// The listings behind the presence test, the skin check and the splash
// picture: Windows leaves out its system files too, and matches names
// without regard to letter case; Linux matches them exactly.
TEST_F(JobTest, ListingsSkipWhatTheSystemHidesAndMatchNamesAsItDoes) {
    // The names are chosen so the system file sorts first. A listing that does not skip it returns
    // "a system.mp3", and one that does returns "b song.mp3".
    QTemporaryDir dir;
    writeAll(dir.filePath(QStringLiteral("b song.mp3")), "x");
    writeAll(dir.filePath(QStringLiteral("a system.mp3")), "x");
    const bool windows = kNativePathStyle == PathStyle::Windows;
    // markSystem reports whether the attribute could be set. Where it cannot, only the plain
    // listing is checked.
    if (testing::markSystem(dir.filePath(QStringLiteral("a system.mp3")))) {
        EXPECT_FALSE(passesPresenceTest(dir.filePath(QStringLiteral("a system.mp3"))));
        EXPECT_EQ(firstOrdinaryFileName(dir.path() + QLatin1Char('/')),
                  QStringLiteral("b song.mp3"));
        EXPECT_EQ(firstOrdinaryFileName(dir.filePath(QStringLiteral("*"))),
                  QStringLiteral("b song.mp3"));
    } else {
        EXPECT_FALSE(windows) << "Windows gives every file its system attribute";
        EXPECT_EQ(firstOrdinaryFileName(dir.filePath(QStringLiteral("*"))),
                  QStringLiteral("a system.mp3"));
    }
    // The same expectations run on both systems: upper-case names and patterns match only where
    // the native path style is Windows.
    EXPECT_EQ(passesPresenceTest(dir.filePath(QStringLiteral("B SONG.MP3"))), windows);
    EXPECT_EQ(passesPresenceTest(dir.filePath(QStringLiteral("*.MP3"))), windows);
    EXPECT_EQ(firstOrdinaryFileName(dir.filePath(QStringLiteral("B*"))),
              windows ? QStringLiteral("b song.mp3") : QString());
    // No match and a folder that does not exist both give an empty name, not an error.
    EXPECT_TRUE(firstOrdinaryFileName(dir.filePath(QStringLiteral("*.wav"))).isEmpty());
    EXPECT_TRUE(firstOrdinaryFileName(dir.filePath(QStringLiteral("gone/*"))).isEmpty());
}

TEST_F(JobTest, FileNameIsTheLastPieceOfThePath) {
    // A trailing separator yields an empty name, and an empty path throws RuntimeFailure instead
    // of returning.
    EXPECT_EQ(GetFileName(QStringLiteral("/music/Song One.mp3")), QStringLiteral("Song One.mp3"));
    EXPECT_EQ(GetFileName(QStringLiteral("Song.mp3")), QStringLiteral("Song.mp3"));
    EXPECT_EQ(GetFileName(QStringLiteral("/music/")), QString());
    EXPECT_THROW(GetFileName(QString()), RuntimeFailure);
}

// Windows takes either separator; elsewhere a backslash belongs to the name.
TEST(PathNames, SplitAtTheSeparatorsOfEachSystem) {
    // Windows splits at the backslash before " One.mp3", so the folder keeps its trailing space.
    // Posix splits only at '/', after "Music".
    const QString mixed = QStringLiteral("C:\\Music/Live\\Song \\ One.mp3");
    EXPECT_EQ(nameInPath(mixed, PathStyle::Windows), QStringLiteral(" One.mp3"));
    EXPECT_EQ(folderInPath(mixed, PathStyle::Windows), QStringLiteral("C:\\Music/Live\\Song "));
    EXPECT_EQ(nameInPath(QStringLiteral("C:/Music\\"), PathStyle::Windows), QString());
    EXPECT_EQ(nameInPath(mixed, PathStyle::Posix), QStringLiteral("Live\\Song \\ One.mp3"));
    EXPECT_EQ(nameInPath(QStringLiteral("a\\b.mp3"), PathStyle::Posix), QStringLiteral("a\\b.mp3"));
    // -1 means no separator, so a bare name is all name.
    EXPECT_EQ(lastSeparator(QStringLiteral("Song.mp3"), PathStyle::Windows), -1);
}

TEST(PathNames, FolderOfANameUnderTheRootIsTheRoot) {
    // A bare name has "." as its folder. A name directly under a root keeps the root with its
    // separator, so "/Song.mp3" gives "/", not an empty string.
    EXPECT_EQ(folderInPath(QStringLiteral("Song.mp3"), PathStyle::Posix), QStringLiteral("."));
    EXPECT_EQ(folderInPath(QStringLiteral("Song.mp3"), PathStyle::Windows), QStringLiteral("."));
    EXPECT_EQ(folderInPath(QStringLiteral("/Song.mp3"), PathStyle::Posix), QStringLiteral("/"));
    EXPECT_EQ(folderInPath(QStringLiteral("C:\\Song.mp3"), PathStyle::Windows),
              QStringLiteral("C:\\"));
    EXPECT_EQ(folderInPath(QStringLiteral("C:/Song.mp3"), PathStyle::Windows),
              QStringLiteral("C:/"));
    EXPECT_EQ(folderInPath(QStringLiteral("\\Song.mp3"), PathStyle::Windows), QStringLiteral("\\"));
    // A drive letter is a name like any other elsewhere.
    EXPECT_EQ(folderInPath(QStringLiteral("C:/Song.mp3"), PathStyle::Posix), QStringLiteral("C:"));
    EXPECT_EQ(folderInPath(QStringLiteral("/music/Song.mp3"), PathStyle::Posix),
              QStringLiteral("/music"));
}

TEST_F(JobTest, CancelledSaveDialogChangesNothing) {
    // An empty answer is how the dialog reports Cancel. Afterwards no message, pointer change,
    // progress attempt or work folder may exist, while the dialog's title and filter are still
    // checked.
    dialog.answers = QStringList{QString()};
    EXPECT_EQ(makeJob().run(), JobOutcome::Cancelled);
    EXPECT_EQ(dialog.title, QStringLiteral("Create New MP3 and Save As.."));
    EXPECT_EQ(dialog.filter, QStringLiteral("MP3 Files (*.mp3)|*.mp3"));
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_TRUE(window.pointerShapes.empty());
    EXPECT_TRUE(progress.attemptedValues.empty());
    EXPECT_TRUE(progress.texts.isEmpty());
    EXPECT_TRUE(temporaryBaseIsEmpty());
}

TEST_F(JobTest, FinishedJobWritesTheMixShowsEachStageAndLeavesNothingBehind) {
    int yieldsBeforeMerge = 0;
    // Runs on each yield of the event pump. During the convert stages it counts yields and checks
    // the hourglass is showing then.
    pump.onYield = [&] {
        if (progress.text.startsWith(QStringLiteral("Converting"))) {
            ++yieldsBeforeMerge;
            EXPECT_EQ(window.pointerShapes.back(), kPointerHourglass);
        }
    };
    MixingJob job = makeJob();
    EXPECT_EQ(job.run(), JobOutcome::Done);
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Done.")});
    EXPECT_EQ(messages.messages[0].style, MessageStyle::Plain);
    EXPECT_EQ(progress.texts,
              (QStringList{QStringLiteral("Converting first tone.mp3 Step 1"),
                           QStringLiteral("Converting second.mp3 Step 2"),
                           QStringLiteral("Merging.. Step 1"), QStringLiteral("Merging.. Step 2"),
                           QStringLiteral("Progress Bar")}));
    // member2Values must hold exactly one entry, 100.
    EXPECT_EQ(progress.member2Values, std::vector<int>{100});
    EXPECT_EQ(window.pointerShapes, (std::vector<int>{kPointerHourglass, kPointerDefault}));
    // More than two yields while converting means the decode lets the window run repeatedly, not
    // once per input.
    EXPECT_GT(yieldsBeforeMerge, 2);
    expectAtRest();
    // The work folder the job used must be gone once it is done.
    EXPECT_FALSE(QFileInfo::exists(job.lastWorkFolder()));

    // The mix lasts as long as the longer input and holds both tones.
    const QString decoded = outputs.filePath(QStringLiteral("mix.wav"));
    ASSERT_NO_THROW(converter_->ConvertMp3ToWave(output, decoded));
    const auto samples = waveSamples(decoded);
    // Samples are interleaved stereo, so the count divided by 2 and by 44100 gives seconds. For
    // example, 176400 samples make 2.0 s, the length of the longer input.
    EXPECT_NEAR(static_cast<double>(samples.size()) / 2 / 44100, 2.0, 0.05);
}

// duetwave-mix streams the mix into the encoder; the window's job goes
// through WAV files. From the same inputs both write the very same MP3 file.
TEST_F(JobTest, TheStreamedMixWritesTheSameBytesAsTheWindowsJob) {
    // Each row runs the window's job and then mixStreamed on the same pair, and compares the two
    // MP3 files byte for byte.
    struct Row {
        const char* name;
        const char* first;
        const char* second;
    };
    const Row rows[] = {
        {"two stereo MP3s of one length", "first tone.mp3", "equal.mp3"},
        {"inputs of different lengths", "first tone.mp3", "second.mp3"},
        {"different sample rates and channel counts", "voice22k.mp3", "first tone.mp3"},
        {"a module with an MP3", "tune.mod", "second.mp3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        window.first = input(row.first);
        window.second = input(row.second);
        // Refilled for every row so each run's save dialog answers mix.mp3 again, overwriting the
        // previous row's mix.
        dialog.answers = QStringList{output};
        // On failure, the assertion prints every message the job showed, to tell why it did not
        // finish.
        ASSERT_EQ(makeJob().run(), JobOutcome::Done) << messages.texts().join(u'\n').toStdString();
        const QString streamed = outputs.filePath(QStringLiteral("streamed.mp3"));
        // Given the same file layer, event pump and program folder as the job, so both paths use
        // the same encoder lookup.
        const StageResult result = mixStreamed({window.first, window.second, streamed},
                                               StageContext{files, pump, programFolder.path()});
        ASSERT_TRUE(result.done()) << result.failure.description.toStdString();
        EXPECT_SAME_BYTES(readAll(streamed), readAll(output));
    }
}

TEST_F(JobTest, OutputNameWithoutExtensionIsUsedAsGiven) {
    // The answer has no extension, and the checks show the job saves under exactly that name with
    // no ".mp3" appended.
    dialog.answers = QStringList{outputs.filePath(QStringLiteral("my mix"))};
    EXPECT_EQ(makeJob().run(), JobOutcome::Done);
    EXPECT_TRUE(QFileInfo(outputs.filePath(QStringLiteral("my mix"))).isFile());
    EXPECT_FALSE(QFileInfo::exists(outputs.filePath(QStringLiteral("my mix.mp3"))));
}

TEST_F(JobTest, UnreadableInputEndsTheJobWithoutMergingOrEncoding) {
    // A text file with an .mp3 name passes the presence test, but the decoder fails on it. The
    // message joins its text and the path with no space between.
    const QString text = outputs.filePath(QStringLiteral("notes.mp3"));
    writeAll(text, "these are not the notes you are looking for\n");
    window.second = text;
    EXPECT_EQ(makeJob().run(), JobOutcome::Failed);
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Can't read the file...") + text});
    EXPECT_FALSE(progress.texts.contains(QStringLiteral("Merging.. Step 1")));
    EXPECT_FALSE(QFileInfo::exists(output));
    expectAtRest();
}

TEST_F(JobTest, WildcardInputPassesThePresenceTestAndTheDecoderThenRefusesIt) {
    // "first*" matches "first tone.mp3" for the presence test, but the decoder is given the
    // pattern itself. The message repeats it exactly as typed.
    window.first = inputs_->path() + QStringLiteral("/first*");
    EXPECT_EQ(makeJob().run(), JobOutcome::Failed);
    EXPECT_EQ(messages.texts(),
              QStringList{QStringLiteral("Can't read the file...") + window.first});
}

TEST_F(JobTest, OutputNamingAnInputIsRefusedBeforeAnythingIsWritten) {
    const QByteArray before = readAll(window.second);
    dialog.answers = QStringList{window.second};
    // Static because the handler must be a captureless lambda to convert to QtMessageHandler, and
    // such a lambda cannot reach a local.
    static QStringList qtSaid;  // Qt's warnings, which reach the terminal the window started from
    qtSaid.clear();
    // The previous handler is kept and restored straight after the run, so only the job's own Qt
    // warnings are collected.
    const QtMessageHandler handler = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { qtSaid << text; });
    EXPECT_EQ(makeJob().run(), JobOutcome::Refused);
    qInstallMessageHandler(handler);
    EXPECT_EQ(qtSaid, QStringList{});
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_TRUE(messages.messages[0].text.contains(QStringLiteral("cannot replace")));
    // The refused input must be unchanged byte for byte, no pointer change or work folder may
    // appear, and Qt must have said nothing.
    EXPECT_SAME_BYTES(readAll(window.second), before);
    EXPECT_TRUE(window.pointerShapes.empty());
    EXPECT_TRUE(temporaryBaseIsEmpty());
}

TEST_F(JobTest, MissingEncoderIsReportedAndNoMixIsClaimed) {
    const QByteArray path = qgetenv("PATH");
    // PATH is left holding only the empty program folder, so no encoder can be found. It is put
    // back before any check that could stop the test.
    qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(programFolder.path())));
    const JobOutcome outcome = makeJob().run();
    qputenv("PATH", path);
    EXPECT_EQ(outcome, JobOutcome::Failed);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text, missingEncoderMessage());
    EXPECT_FALSE(QFileInfo::exists(output));
    expectAtRest();
}

TEST_F(JobTest, FailingEncoderNamesItsLastErrorAndLeavesNoHalfWrittenFile) {
    installEncoder(
        "write half\nsay Warning: something odd\nsay Error writing to the output file\nexit 1\n");
    EXPECT_EQ(makeJob().run(), JobOutcome::Failed);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_TRUE(messages.messages[0].text.contains(QStringLiteral("exit code 1")));
    EXPECT_TRUE(
        messages.messages[0].text.contains(QStringLiteral("Error writing to the output file")));
    // The half-written output must not remain at the chosen name.
    EXPECT_FALSE(QFileInfo::exists(output));
    expectAtRest();
}

// lame does not say why it could not write; the job finds out.
TEST_F(JobTest, AnEncoderStoppedByAFullDiskIsToldAsAFullDiskAndSavesNothing) {
    installEncoder("copy 2000\nsay Error writing mp3 output\nexit 1\n");
    // Writes to the output path through files fail with ENOSPC. The message must name the path and
    // the cause, with "\r\r" before the advice.
    files.failWrites(output, ENOSPC);
    EXPECT_EQ(makeJob().run(), JobOutcome::Failed);
    EXPECT_EQ(messages.texts(),
              QStringList{QStringLiteral("The new MP3 file could not be saved as ") + output +
                          QStringLiteral(": No space left on device.\r\rPlease free some space "
                                         "there, or choose another place to save it.")});
    EXPECT_FALSE(QFileInfo::exists(output));
    expectAtRest();
}

TEST_F(JobTest, FailingEncoderLeavesAnOlderFileItNeverTouched) {
    writeAll(output, "an older mix");
    installEncoder("exit 3\n");
    EXPECT_EQ(makeJob().run(), JobOutcome::Failed);
    EXPECT_SAME_BYTES(readAll(output), QByteArray("an older mix"));
}

TEST_F(JobTest, StartMixingDuringAJobIsIgnored) {
    MixingJob job = makeJob();
    JobOutcome nested = JobOutcome::Done;
    bool tried = false;
    // The job is run again from inside its own first yield; tried keeps it to one attempt. The
    // nested run must be refused without a message of its own, so "Done." stays the only one.
    pump.onYield = [&] {
        if (!tried) {
            tried = true;
            nested = job.run();
        }
    };
    EXPECT_EQ(job.run(), JobOutcome::Done);
    EXPECT_TRUE(tried);
    EXPECT_EQ(nested, JobOutcome::Refused);
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Done.")});
}

TEST_F(JobTest, AbandonedJobEndsTheEncoderAndRemovesEverything) {
    const QString pidFile = outputs.filePath(QStringLiteral("encoder.pid"));
    // The pid file appears only once it holds the pid.
    installEncoder("write partial\npid " + pidFile.toUtf8() + "\nsleep 60\n");
    MixingJob job = makeJob();
    pump.onYield = [&] {
        // Abandons on the first yield after the pid file exists, so there is a process to end.
        if (QFileInfo::exists(pidFile)) job.abandon();
    };
    EXPECT_EQ(job.run(), JobOutcome::Abandoned);
    // QDir::Hidden is included so that no hidden partial file beside the pid file escapes the
    // check.
    EXPECT_EQ(QDir(outputs.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("encoder.pid")});
    EXPECT_TRUE(temporaryBaseIsEmpty());
    const QByteArray pid = readAll(pidFile).trimmed();
    // The pid read back must no longer name a running process.
    EXPECT_FALSE(processRunning(pid.toLongLong()));
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(JobTest, InputsOfDifferentFormatsKeepTheirSpeed) {
    window.first = input("short.mp3");      // 44.1 kHz stereo silence, 0.5 s
    window.second = input("voice22k.mp3");  // 22.05 kHz mono tone, 3 s
    ASSERT_EQ(makeJob().run(), JobOutcome::Done);
    const QString decoded = outputs.filePath(QStringLiteral("mix.wav"));
    ASSERT_NO_THROW(converter_->ConvertMp3ToWave(output, decoded));
    // The decoded mix has 44100 Hz and two channels.
    EXPECT_EQ(converter_->channelInfo().freq, 44100u);
    EXPECT_EQ(converter_->channelInfo().chans, 2u);
    const auto samples = waveSamples(decoded);
    // At its 32 kbps default lame leaves no room for the tag that tells a
    // decoder its delay, so the 22.05 kHz input keeps about 50 ms of it.
    EXPECT_NEAR(static_cast<double>(samples.size()) / 2 / 44100, 3.0, 0.08);
    // The later half of the samples lies past the 0.5 s of silence, so only the 22.05 kHz tone is
    // heard there. Near 440 Hz on both channels means it was not sped up to 880.
    const std::vector<std::int16_t> tail(samples.begin() + samples.size() / 2, samples.end());
    EXPECT_NEAR(zeroCrossingFrequency(tail, 2, 0, 44100), 440.0, 5.0);
    EXPECT_NEAR(zeroCrossingFrequency(tail, 2, 1, 44100), 440.0, 5.0);
}

TEST_F(JobTest, FailingEncoderThatWroteHalfAMixLeavesTheOlderFileAsItWas) {
    writeAll(output, "an older mix");
    installEncoder("copy 1000\nsay Error writing mp3 output\nexit 1\n");
    EXPECT_EQ(makeJob().run(), JobOutcome::Failed);
    EXPECT_SAME_BYTES(readAll(output), QByteArray("an older mix"));
    // Only mix.mp3 may be in the folder, hidden files included, so no partial or temporary file is
    // left beside the older one.
    EXPECT_EQ(QDir(outputs.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("mix.mp3")});
    expectAtRest();
}

// A disk that fails while an input is read: the job reports it at that
// input's step and ends as a failed decode, never with "Done." over a mix
// that is cut short.
TEST_F(JobTest, AReadErrorOfEitherInputIsReportedAtItsStepAndEndsTheJob) {
    // Each row fails reads of one input with EIO and expects one failure report. The report
    // carries the description, errnum::kDeviceIoError, the location given to makeJob and the row's
    // line value.
    struct Row {
        const char* name;
        QString failingInput;
        int line;
    };
    const Row rows[] = {
        {"the first input", input("first tone.mp3"), 138},
        {"the second input", input("second.mp3"), 146},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every record the previous row left is cleared, and the dialog answer is queued again,
        // before this row's run.
        messages.messages.clear();
        messages.failures.clear();
        progress.texts.clear();
        dialog.answers = QStringList{output};
        files.failReads(row.failingInput, EIO, 10000);
        MixingJob job = makeJob();
        EXPECT_EQ(job.run(), JobOutcome::Failed);
        ASSERT_EQ(messages.messages.size(), 1u) << messages.texts().join(u'\n').toStdString();
        ASSERT_EQ(messages.failures.size(), 1u);
        const FailureReport& failure = messages.failures[0];
        EXPECT_EQ(failure.description, QStringLiteral("Input/output error: ") + row.failingInput);
        EXPECT_EQ(failure.number, errnum::kDeviceIoError);
        EXPECT_EQ(failure.location, QStringLiteral("Form1.PushButton2_Click"));
        EXPECT_EQ(failure.line, row.line);
        EXPECT_FALSE(progress.texts.contains(QStringLiteral("Merging.. Step 1")));
        EXPECT_FALSE(QFileInfo::exists(output));
        expectAtRest();
        // -1 is passed at the end of each row so the read failure set for this input does not
        // carry into the next row.
        files.failReads(row.failingInput, EIO, -1);
    }
}

// The real decoding layer, counting the blocks it delivers and the channels
// it frees.
class CountingAudio final : public testing::ForwardingAudio {
  public:
    // Forwards every call to the real layer over files, counting only data reads and channel
    // frees.
    explicit CountingAudio(FileLayer& files) : ForwardingAudio(&files) {}
    DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) override {
        ++blocksRead;
        return ForwardingAudio::BASS_ChannelGetData(handle, buffer, length);
    }
    BOOL BASS_ChannelFree(DWORD handle) override {
        ++channelsFreed;
        return ForwardingAudio::BASS_ChannelFree(handle);
    }
    // Atomic, so counts stay exact even if the decoder calls from another thread than the test
    // reads them on.
    std::atomic<int> blocksRead{0};
    std::atomic<int> channelsFreed{0};
};

// Closing the window while an input decodes: the decode has stopped writing
// before the job's folder is removed, and nothing is made after it.
TEST_F(JobTest, AbandonedWhileDecodingStopsBeforeTheFolderGoes) {
    CountingAudio audio(files);
    // The counting layer is readied for decoding the same way as the fixture's and drives a
    // converter of its own, passed to the job.
    readyForDecoding(audio);
    WaveConverter converter(audio, pump, files);
    MixingJob job = makeJob(&converter);
    bool abandoned = false;
    int blocksAtAbandon = 0;
    // Abandons once, at the first yield after three blocks have been read, and notes the count at
    // that moment.
    pump.onYield = [&] {
        if (abandoned || audio.blocksRead < 3) return;
        abandoned = true;
        job.abandon();
        blocksAtAbandon = audio.blocksRead;
    };
    EXPECT_EQ(job.run(), JobOutcome::Abandoned);
    ASSERT_TRUE(abandoned);
    EXPECT_FALSE(QFileInfo::exists(job.lastWorkFolder()));
    // An unchanged block count shows no read followed the abandon. One freed channel shows the
    // channel being decoded was released.
    EXPECT_EQ(audio.blocksRead, blocksAtAbandon) << "the decode went on";
    EXPECT_EQ(audio.channelsFreed, 1);
    EXPECT_TRUE(temporaryBaseIsEmpty());
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_TRUE(messages.messages.empty());
    expectAtRest();
}

// Matching the formats of a long input yields between blocks; closing the
// window there stops it at once, before the merge and the encoder.
TEST_F(JobTest, AbandonedWhileMatchingFormatsStopsThereAndLeavesNothing) {
    // A 44.1 kHz stereo and a 22.05 kHz mono input need their formats matched, which happens
    // during "Merging.. Step 1".
    window.first = input("short.mp3");
    window.second = input("voice22k.mp3");
    MixingJob job = makeJob();
    int matchingYields = 0;
    pump.onYield = [&] {
        // Abandons on the second yield of that step. Exactly two yields shows the step yields
        // between blocks and stops after the abandon.
        if (progress.text == QStringLiteral("Merging.. Step 1") && ++matchingYields == 2) {
            job.abandon();
        }
    };
    EXPECT_EQ(job.run(), JobOutcome::Abandoned);
    EXPECT_EQ(matchingYields, 2) << "no yield while matching";
    // A value of 100 may be attempted only twice. The assertion message calls a further one a
    // merge that ran.
    EXPECT_EQ(std::count(progress.attemptedValues.begin(), progress.attemptedValues.end(), 100), 2)
        << "the merge ran";
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_TRUE(messages.messages.empty());
    expectAtRest();
}

}  // namespace
}  // namespace duetwave
