// Hostile input for the whole mix, through duetwave-mix, the job and the
// window: empty, foreign and damaged files, awkward paths and lengths, folders
// and disks that refuse, encoders that fail, crash or hang, and inputs longer
// than a WAV file can hold. Every case checks what the user is told, that the
// inputs are unchanged and that no temporary folder is left behind.
#include <grp.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "core/files/wavelayout.h"
#include "gui/form1.h"
#include "gui/progressbar.h"
#include "job/mixingjob.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/failingfiles.h"
#include "tests/support/fakes.h"
#include "tests/support/mpegfixtures.h"
#include "tests/support/tooltest.h"
#include "tests/support/windowfakes.h"

namespace duetwave {
namespace {

using namespace duetwave::testing;

// Hidden and system entries count too, so a dot-file left behind makes the folder non-empty. A
// path that does not exist lists nothing and so counts as empty.
bool isEmptyFolder(const QString& path) {
    return QDir(path)
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
        .isEmpty();
}

// Everything in a folder, hidden files included: a temporary file left beside
// an output shows here.
QStringList entriesOf(const QString& folder) {
    // Sorted by name, so two listings compare equal however the system orders them.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// What every file under a folder holds, to show that a run changed none of them.
QMap<QString, QByteArray> contentsOf(const QString& folder) {
    // Each file under the folder, in any subfolder, maps to the MD5 of its contents. Folders are
    // not keys, so an empty folder left behind is not seen here.
    QMap<QString, QByteArray> hashes;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        // A file that cannot be opened maps to a fixed marker. It therefore stays a key, and
        // compares equal for as long as it stays unreadable.
        hashes.insert(path, file.open(QIODevice::ReadOnly)
                                ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5)
                                : QByteArray("unreadable"));
    }
    return hashes;
}

// An encoder that leaves part of a file, then reports its pid and never ends.
// The pid file appears whole: one seen empty would name no process.
QByteArray hangingEncoder(const QString& pidFile) {
    // The script's third argument is the output. The pid goes to a .new name and is moved into
    // place, and that rename makes the file appear whole.
    const QByteArray file = QFile::encodeName(pidFile);
    // exec replaces the shell with sleep under the same pid, so the pid written is that of the
    // process that keeps running and must be ended.
    return "printf 'partial' > \"$3\"\necho $$ > '" + file + ".new' && mv '" + file + ".new' '" +
           file + "'\nexec sleep 60\n";
}

bool processIsGone(qint64 pid) {
    // Signal 0 only asks whether the process exists. ESRCH means it does not; EPERM, a process of
    // another user, counts as still there.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// A small memory file system mounted over a folder for one test, so that a
// disk really fills. Needs root in a sandbox that allows mounting.
class SmallDisk {
  public:
    enum class Use { ReadWrite, ReadOnly };
    SmallDisk(const QString& mountPoint, int sizeKiB, Use use = Use::ReadWrite)
        : mountPoint_(QFile::encodeName(mountPoint)) {
        // The size is given in KiB, and mode 0700 leaves the new disk to its owner.
        const QByteArray options = "size=" + QByteArray::number(sizeKiB) + "k,mode=0700";
        // A read-only mount refuses every write with its own reason, which one test tells apart
        // from a lack of permission.
        const unsigned long flags = MS_NOSUID | MS_NODEV | (use == Use::ReadOnly ? MS_RDONLY : 0);
        // Mounting is tried only as effective root. A failed mount leaves mounted_ false, so the
        // test can skip.
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", mountPoint_.constData(), "tmpfs", flags,
                                               options.constData()) == 0;
    }
    ~SmallDisk() {
        // MNT_DETACH takes the disk away even while a file on it is still open.
        if (mounted_) ::umount2(mountPoint_.constData(), MNT_DETACH);
    }
    // The class cannot be copied, so only one object unmounts a given mount.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

  private:
    QByteArray mountPoint_;
    bool mounted_ = false;
};

// Root reads and writes whatever the permissions say. Without the two
// capabilities that allow it, a process of root's is bound by them too.
const QStringList kWithoutAccessOverride{
    QStringLiteral("--bounding-set=-dac_override,-dac_read_search,-fowner"), QStringLiteral("--")};

// Full runs the tool directly. BoundByPermissions runs it, when root, under setpriv without the
// capabilities that override file permissions.
enum class Access { Full, BoundByPermissions };

// Whether `test flag path` fails for a process bound by permissions, that is
// whether the permissions this test set will be felt by the tool.
bool permissionsRefuse(const char* flag, const QString& path) {
    QProcess check;
    QStringList arguments{QStringLiteral("test"), QString::fromLatin1(flag), path};
    // As root, the check runs under the same setpriv arguments the tool will get, so it sees what
    // the tool will see.
    if (::geteuid() == 0) {
        // Without setpriv the permissions cannot be made to bind root, so the answer is no and the
        // caller skips.
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) return false;
        arguments = kWithoutAccessOverride + arguments;
        check.start(QStringLiteral("setpriv"), arguments);
    } else {
        // takeFirst removes "test" from the list and runs it as the program, with the flag and the
        // path as its arguments.
        check.start(arguments.takeFirst(), arguments);
    }
    // Exit code 1 is test's false. A timeout, a crash, or code 2 (an error) all count as not
    // refusing.
    return check.waitForFinished(10000) && check.exitStatus() == QProcess::NormalExit &&
           check.exitCode() == 1;
}

// duetwave-mix run as a child process with a temporary location of the test's
// own, optionally from a folder of its own beside a fake encoder.
class HostileTool : public ::testing::Test {
  protected:
    // The tones are made once for the whole suite, in different lengths, rates and channel counts,
    // and copied into each test's inputs, so no test can change another's source files.
    static void SetUpTestSuite() {
        shared_ = new QTemporaryDir();
        writeMp3Tone(shared(QStringLiteral("tone.mp3")), 0.5, 44100, 2, 440);
        writeMp3Tone(shared(QStringLiteral("two seconds.mp3")), 2.0, 44100, 2, 440);
        writeMp3Tone(shared(QStringLiteral("three minutes.mp3")), 180.0, 16000, 1, 440);
        writeMp3Tone(shared(QStringLiteral("blip.mp3")), 0.1, 16000, 1, 1000);
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    static QString shared(const QString& name) { return shared_->filePath(name); }

    // Each test starts with the built tool beside the tests and with its own temporary folder as
    // $TMPDIR, which must be empty after every run.
    void SetUp() override {
        tool_ = programDir() + QStringLiteral("/duetwave-mix");
        temporaryBase_ = temporaryDir_.path();
    }

    QString input(const QString& name) const { return inputs_.filePath(name); }
    QString output(const QString& name) const { return outputs_.filePath(name); }
    // A failed copy is reported but the test goes on, and the report names the path.
    QString inputFromShared(const QString& name, const QString& as = QString()) {
        const QString path = input(as.isEmpty() ? name : as);
        EXPECT_TRUE(QFile::copy(shared(name), path)) << path.toStdString();
        return path;
    }

    // The tool from a folder of its own, where it finds this encoder before
    // any other (in place of the one used before); an empty script leaves no
    // encoder anywhere.
    void useEncoder(const QByteArray& script) {
        // Each call starts from a fresh copy of the tool. The previous copy, any decoding module
        // and any encoder in the folder are removed first, so an earlier script never outlives a
        // later call.
        tool_ = programCopy_.filePath(QStringLiteral("duetwave-mix"));
        QFile::remove(tool_);
        QFile::remove(programCopy_.filePath(QStringLiteral(DUETWAVE_FFMPEG_MODULE_FILE)));
        QFile::remove(programCopy_.filePath(QStringLiteral("lame")));
        searchPath_.clear();
        ASSERT_EQ(copyOfTheTool(programCopy_.path()), tool_);
        // With no script, PATH is only the copy's own folder, which now holds no encoder, so none
        // is found on the system's path either.
        if (script.isEmpty()) {
            searchPath_ = programCopy_.path();
        } else {
            writeFakeEncoder(programCopy_.path(), script);
        }
    }

    // What the inputs hold now, compared after the run; taken before a test
    // locks an input, whose contents it could not read afterwards.
    void snapshotInputs() {
        inputsBefore_ = contentsOf(inputs_.path());
        snapshotHeld_ = true;
    }

    std::unique_ptr<QProcess> start(const QStringList& arguments, Access access = Access::Full) {
        // Unless the test took its snapshot earlier, each start takes one, so the inputs are
        // compared with what they held just before this run.
        if (!snapshotHeld_) inputsBefore_ = contentsOf(inputs_.path());
        auto tool = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The tool's temporary files go to the test's own folder, which is checked for emptiness
        // afterwards.
        environment.insert(QStringLiteral("TMPDIR"), temporaryBase_);
        if (!searchPath_.isEmpty()) environment.insert(QStringLiteral("PATH"), searchPath_);
        // These are applied last, so a test's own variables win over both the system's and the two
        // set above.
        for (auto it = extraEnvironment_.begin(); it != extraEnvironment_.end(); ++it) {
            environment.insert(it.key(), it.value());
        }
        tool->setProcessEnvironment(environment);
        // Relative names in the arguments are read against the inputs folder.
        tool->setWorkingDirectory(inputs_.path());
        // Only root needs setpriv; for an ordinary user the permissions already bind.
        if (access == Access::BoundByPermissions && ::geteuid() == 0) {
            tool->start(QStringLiteral("setpriv"),
                        kWithoutAccessOverride + QStringList{tool_} + arguments);
        } else {
            tool->start(tool_, arguments);
        }
        return tool;
    }

    ToolRun run(const QStringList& arguments, Access access = Access::Full) {
        const auto tool = start(arguments, access);
        return finish(*tool);
    }

    // A run with the hanging encoder, ended by SIGTERM once the encoder works.
    ToolRun runEndedWhileEncoding(const QStringList& arguments, Access access = Access::Full) {
        // An old pid file would end the wait below before the encoder had started.
        QFile::remove(pidFile());
        const auto tool = start(arguments, access);
        // The wait ends when the encoder has written its pid, after 60 s, or when the tool ends
        // first; polling every 20 ms lets the tool's end be seen.
        const QDeadlineTimer deadline(60000);
        while (!QFileInfo::exists(pidFile()) && !deadline.hasExpired() &&
               !tool->waitForFinished(20)) {
        }
        // If the tool ended before the encoder started, its own messages explain why. The signal
        // then goes to the tool, not to the encoder, so ending the encoder is left to the tool.
        EXPECT_EQ(tool->state(), QProcess::Running) << tool->readAllStandardError().toStdString();
        ::kill(static_cast<pid_t>(tool->processId()), SIGTERM);
        return finish(*tool, 30000);
    }

    // An older file at the output that cannot be renamed over stays byte for
    // byte as it was when the encoder fails and when the mix is ended while
    // the encoder works; nothing is left beside it or in $TMPDIR.
    void expectKeptWhenTheMixFailsOrIsEnded(const QString& tone, const QString& older,
                                            Access access) {
        // The older file's bytes and its folder's entries are taken before either run, so a
        // temporary file left beside the output will show.
        const QByteArray olderBytes = readAll(older);
        const QString folder = QFileInfo(older).absolutePath();
        const QStringList entriesBefore = entriesOf(folder);
        const auto expectKept = [&] {
            EXPECT_SAME_BYTES(readAll(older), olderBytes);
            EXPECT_EQ(entriesOf(folder), entriesBefore);
            expectInputsUnchangedAndNothingLeft();
        };
        useEncoder(kFailingEncoder);
        const ToolRun failed = run({tone, tone, older}, access);
        // The failing encoder leaves part of a file, which must not reach the output.
        EXPECT_EQ(failed.exitCode, 1);
        EXPECT_TRUE(
            failed.standardError.contains(QStringLiteral("The new MP3 file was not saved.")))
            << failed.standardError.toStdString();
        expectKept();
        writeAll(older, olderBytes);  // so that the next run shows its own fault
        useEncoder(hangingEncoder(pidFile()));
        // 143 is 128 + 15, the status a shell gives for SIGTERM.
        EXPECT_EQ(runEndedWhileEncoding({tone, tone, older}, access).exitCode, 143);
        expectKept();
    }

    // A run that wrote no mix: it said why, changed no input and left nothing behind.
    void expectFailedCleanly(const ToolRun& result, const QStringList& messageParts) {
        // Each part must appear somewhere in the standard error; their order is not checked.
        EXPECT_EQ(result.exitCode, 1);
        for (const QString& part : messageParts) {
            EXPECT_TRUE(result.standardError.contains(part))
                << "no \"" << part.toStdString() << "\" in: " << result.standardError.toStdString();
        }
        EXPECT_FALSE(result.standardError.contains(QStringLiteral("Done.")));
        expectPlainWords(result);
        expectInputsUnchangedAndNothingLeft();
        // The outputs folder must be empty, so this check fits only runs whose output was to lie
        // there.
        EXPECT_TRUE(isEmptyFolder(outputs_.path()));
    }
    // A terminal is told what is wrong with which file, one line a message,
    // never the window's report.
    static void expectPlainWords(const ToolRun& result) {
        // Markers of the window's report, and carriage returns, must not reach a terminal.
        for (const char* windowText : {"in Blendmate", "at line", "Please email", "\r"}) {
            EXPECT_FALSE(result.standardError.contains(QString::fromLatin1(windowText)))
                << result.standardError.toStdString();
        }
        // The trailing newline gives an empty part, which is skipped; every other line must carry
        // the tool's prefix.
        for (const QString& line : result.standardError.split(u'\n', Qt::SkipEmptyParts)) {
            EXPECT_TRUE(line.startsWith(QStringLiteral("duetwave-mix: "))) << line.toStdString();
        }
    }
    void expectInputsUnchangedAndNothingLeft() {
        EXPECT_EQ(contentsOf(inputs_.path()), inputsBefore_);
        EXPECT_TRUE(isEmptyFolder(temporaryBase_)) << temporaryBase_.toStdString();
    }

    // The pid file lies in scratch_, which no check requires to be empty.
    QString pidFile() const { return scratch_.filePath(QStringLiteral("encoder.pid")); }

    // Encodes nothing: the "MP3" is the mixed WAV, to look at, from the file
    // or from standard input ("-") as lame takes it.
    static constexpr char kCopyingEncoder[] = "cat \"$2\" > \"$3\"\n";
    // Writes the first 1000 bytes of the mixed WAV and then fails, so a partial output exists that
    // the tool must not keep.
    static constexpr char kFailingEncoder[] =
        "head -c 1000 \"$2\" > \"$3\"\necho 'Error writing mp3 output' >&2\nexit 1\n";

    static QTemporaryDir* shared_;
    // Each QTemporaryDir is a new folder for each test and is removed with it. programCopy_ holds
    // the tool copied by useEncoder; scratch_ holds files outside every check.
    QTemporaryDir inputs_, outputs_, temporaryDir_, programCopy_, scratch_;
    QString tool_, temporaryBase_, searchPath_;
    QMap<QString, QString> extraEnvironment_;
    QMap<QString, QByteArray> inputsBefore_;
    // Once snapshotInputs sets this, it stays set for the rest of the test, so later starts take
    // no new snapshot.
    bool snapshotHeld_ = false;
};

// Null until SetUpTestSuite creates the shared folder, and null again once TearDownTestSuite
// deletes it.
QTemporaryDir* HostileTool::shared_ = nullptr;

TEST_F(HostileTool, FilesThatHoldNoAudioAreRefusedByNameWhicheverSideTheyAreOn) {
    const QString tone = inputFromShared(QStringLiteral("tone.mp3"));
    const QString empty = input(QStringLiteral("empty.mp3"));
    const QString picture = input(QStringLiteral("picture.mp3"));
    const QString tagOnly = input(QStringLiteral("tag only.mp3"));
    const QString folder = input(QStringLiteral("folder.mp3"));
    // A file of no bytes at all.
    writeAll(empty, QByteArray());
    writeAll(picture, pngBytes(16, 16));
    writeAll(tagOnly, id3OnlyBytes(2000));
    // A folder with an MP3 file's name.
    ASSERT_TRUE(QDir().mkdir(folder));
    struct Row {
        const char* name;
        QString first, second, message;
    };
    // The same message, naming the file, serves both an empty file and an MP3 that is only its
    // tag.
    const auto cannotRead = [](const QString& path) {
        return QStringLiteral("duetwave-mix: ") + path +
               QStringLiteral(": not audio that Duetwave can read.");
    };
    const QString isFolder =
        QStringLiteral("duetwave-mix: ") + folder + QStringLiteral(": Is a directory.");
    // A picture gets a message of its own, and a folder is reported as a folder whichever side it
    // is on.
    const Row rows[] = {
        {"an empty file", empty, tone, cannotRead(empty)},
        {"a picture named .mp3, after a good first file", tone, picture,
         QStringLiteral("duetwave-mix: ") + picture +
             QStringLiteral(": is a picture, not audio: choose a sound file.")},
        {"an MP3 that is only its tag", tagOnly, tone, cannotRead(tagOnly)},
        {"a folder as the first file", folder, tone, isFolder},
        {"a folder as the second file", tone, folder, isFolder},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row writes to the same output name, and the outputs folder must be empty after
        // each, so no row leaves a file for the next.
        expectFailedCleanly(run({row.first, row.second, output(QStringLiteral("mix.mp3"))}),
                            {row.message});
    }
}

TEST_F(HostileTool, MpegFilesCutShortOrWithGarbageInsideStillMix) {
    const QByteArray whole = readAll(shared(QStringLiteral("two seconds.mp3")));
    // The damage goes at the file's midpoint, about 1.0 s into the two seconds.
    const qsizetype middle = whole.size() / 2;
    writeAll(input(QStringLiteral("cut.mp3")), whole.left(middle + 123));  // inside a frame
    // 6000 noise bytes are inserted between the two halves, and none of the MPEG data is removed.
    writeAll(input(QStringLiteral("garbage.mp3")),
             whole.left(middle) + noiseBytes(6000) + whole.mid(middle));
    const QString mix = output(QStringLiteral("mix.mp3"));
    const ToolRun result =
        run({input(QStringLiteral("cut.mp3")), input(QStringLiteral("garbage.mp3")), mix});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // The garbage is told, where it lies; the cut is no damage.
    EXPECT_EQ(result.standardError,
              QStringLiteral("duetwave-mix: %1: damaged audio skipped at 1.0 s\n")
                  .arg(input(QStringLiteral("garbage.mp3"))));
    // As long as the damaged two seconds, which decode on past the garbage.
    EXPECT_NEAR(decodeWithTheProgram(mix).seconds(), 2.0, 0.2);
    expectInputsUnchangedAndNothingLeft();
}

TEST_F(HostileTool, WaveAndFlacInputsOfOtherRatesAndChannelCountsMixAtTheirOwnSpeed) {
    // The copying encoder leaves the mixed WAV as the output, so its rate, channels and samples
    // can be read.
    useEncoder(kCopyingEncoder);
    writeWave(input(QStringLiteral("voice.wav")), sineTone(1.0, 48000, 1, 440), 48000, 1);
    // The second input differs in format, rate and channel count, and is shorter than the first.
    writeSoundFile(input(QStringLiteral("music.flac")), sineTone(0.6, 22050, 2, 660), 22050, 2,
                   SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const QString mix = output(QStringLiteral("mix.mp3"));
    const ToolRun result =
        run({input(QStringLiteral("voice.wav")), input(QStringLiteral("music.flac")), mix});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    const WaveFacts shape = readWaveFacts(mix);
    // The mix runs at 48000 Hz in two channels: the mono voice's rate and the stereo music's
    // channel count, so neither property is taken whole from one input.
    EXPECT_EQ(shape.sampleRateHz, 48000);
    EXPECT_EQ(shape.channels, 2);
    EXPECT_NEAR(shape.seconds(), 1.0, 0.01);
    // After the music ends only the voice is left, at its own pitch.
    const std::vector<std::int16_t> lastQuarter(shape.samples.end() - 2 * 12000,
                                                shape.samples.end());
    // The last 2 × 12000 samples are 12000 stereo frames, the final 0.25 s at 48000 Hz. The mono
    // voice shows at 440 Hz in each channel, so it was copied to both and kept at its own pitch.
    EXPECT_NEAR(zeroCrossingFrequency(lastQuarter, 2, 0, 48000), 440.0, 10.0);
    EXPECT_NEAR(zeroCrossingFrequency(lastQuarter, 2, 1, 48000), 440.0, 10.0);
    expectInputsUnchangedAndNothingLeft();
}

TEST_F(HostileTool, AModuleMixesWithAnMp3ForAllOfItsLength) {
    useEncoder(kCopyingEncoder);
    // tinyModule gives the bytes of a module file.
    writeAll(input(QStringLiteral("tune.mod")), tinyModule());
    const QString tone = inputFromShared(QStringLiteral("tone.mp3"));
    const QString mix = output(QStringLiteral("mix.mp3"));
    const ToolRun result = run({tone, input(QStringLiteral("tune.mod")), mix});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    const WaveFacts shape = readWaveFacts(mix);
    EXPECT_EQ(shape.sampleRateHz, 44100);
    EXPECT_EQ(shape.channels, 2);
    // The 0.5 s tone is far shorter, so the mix's 7.7 s is the module's own length.
    EXPECT_NEAR(shape.seconds(), 7.7, 0.2);
    expectInputsUnchangedAndNothingLeft();
}

TEST_F(HostileTool, ATenthOfASecondAgainstThreeMinutesGivesThreeMinutes) {
    useEncoder(kCopyingEncoder);
    const QString blip = inputFromShared(QStringLiteral("blip.mp3"));
    const QString song = inputFromShared(QStringLiteral("three minutes.mp3"));
    const QString mix = output(QStringLiteral("mix.mp3"));
    const ToolRun result = run({blip, song, mix});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    const WaveFacts shape = readWaveFacts(mix);
    EXPECT_EQ(shape.sampleRateHz, 16000);
    EXPECT_EQ(shape.channels, 1);
    // The mix is as long as the longer input.
    EXPECT_NEAR(shape.seconds(), 180.0, 0.1);
    // The blip is heard at the start, and the song alone after it.
    const std::vector<std::int16_t> start(shape.samples.begin(), shape.samples.begin() + 1200);
    // Samples 16000 to 32000 are the second second at 16000 Hz mono, well after the 0.1 s blip.
    const std::vector<std::int16_t> later(shape.samples.begin() + 16000,
                                          shape.samples.begin() + 32000);
    // The first 1200 samples are 75 ms, inside the blip. Their crossings rise above 600 a second
    // only because the blip's higher pitch is mixed in.
    EXPECT_GT(zeroCrossingFrequency(start, 1, 0, 16000), 600.0);
    EXPECT_NEAR(zeroCrossingFrequency(later, 1, 0, 16000), 440.0, 5.0);
    expectInputsUnchangedAndNothingLeft();
}

TEST_F(HostileTool, PathsWithBlanksQuotesDashesOtherScriptsAndGreatLengthMix) {
    // A folder with letters from other scripts, a symbol, blanks and 120 x's in its name.
    const QString deep = inputs_.path() + QStringLiteral("/Ünïcødé ♫ 日本語 folder/") +
                         QString(120, QLatin1Char('x')) + QStringLiteral(" and more");
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString quoted = inputFromShared(
        QStringLiteral("tone.mp3"), deep.mid(inputs_.path().size() + 1) +
                                        QStringLiteral("/it's a \"quoted\" song & (live) ç.mp3"));
    // The whole input path is over 200 characters.
    ASSERT_GT(quoted.size(), 200);
    // A name that begins with a dash, which the tool could mistake for an option.
    inputFromShared(QStringLiteral("two seconds.mp3"), QStringLiteral("-dash first.mp3"));
    const QString mix = output(QStringLiteral("-the \"mix\" ♪ ñ.mp3"));
    // The temporary folder's name also holds non-ASCII letters, quotes, blanks and a dash.
    temporaryBase_ = temporaryDir_.filePath(QStringLiteral("temporary ünï 'q' -x"));
    ASSERT_TRUE(QDir().mkpath(temporaryBase_));
    // Qt takes the arguments and file names as UTF-8 whatever the locale says.
    extraEnvironment_.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));

    // "--" ends the options, so the dash name that follows is an input, read against the inputs
    // folder.
    const ToolRun result =
        run({QStringLiteral("--"), QStringLiteral("-dash first.mp3"), quoted, mix});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // The mix is as long as the two-second input.
    EXPECT_NEAR(decodeWithTheProgram(mix).seconds(), 2.0, 0.05);
    // The outputs folder holds only the mix.
    EXPECT_EQ(QDir(outputs_.path()).entryList(QDir::Files), QStringList{QFileInfo(mix).fileName()});
    expectInputsUnchangedAndNothingLeft();
}

TEST_F(HostileTool, AnInputThatCannotBeReadIsRefusedByName) {
    const QString tone = inputFromShared(QStringLiteral("tone.mp3"));
    const QString locked =
        inputFromShared(QStringLiteral("tone.mp3"), QStringLiteral("locked.mp3"));
    snapshotInputs();
    // The file is left with no permissions at all.
    QFile::setPermissions(locked, QFileDevice::Permissions());
    // If the tool could read the file anyway, its permissions are put back before skipping, so the
    // folder can still be removed.
    if (!permissionsRefuse("-r", locked)) {
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        GTEST_SKIP() << "this process reads files whatever their permissions";
    }
    const ToolRun result =
        run({tone, locked, output(QStringLiteral("mix.mp3"))}, Access::BoundByPermissions);
    // Permissions are restored before the checks, so contentsOf can hash the file again and match
    // the snapshot.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    expectFailedCleanly(result, {locked + QStringLiteral(": Permission denied. Check that you may "
                                                         "use it, or choose another file.")});
}

TEST_F(HostileTool, AnOutputFolderThatCannotBeWrittenOrAFolderAsOutputSavesNothing) {
    const QString tone = inputFromShared(QStringLiteral("tone.mp3"));
    // A folder with an MP3 file's name, standing at the output.
    const QString folderAsOutput = output(QStringLiteral("already a folder.mp3"));
    ASSERT_TRUE(QDir().mkdir(folderAsOutput));
    ToolRun result = run({tone, tone, folderAsOutput});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardError.contains(folderAsOutput +
                                              QStringLiteral(": is a folder; name a file")))
        << result.standardError.toStdString();
    // The folder is left as it was; nothing replaced it.
    EXPECT_TRUE(QFileInfo(folderAsOutput).isDir());
    expectInputsUnchangedAndNothingLeft();
    // Removed so that the outputs folder is empty again for the second half.
    ASSERT_TRUE(QDir().rmdir(folderAsOutput));

    const QString locked = output(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(locked));
    // Read and enter only, so no file can be made in the folder.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (!permissionsRefuse("-w", locked)) {
        GTEST_SKIP() << "this process writes files whatever their permissions";
    }
    const QString mix = locked + QStringLiteral("/mix.mp3");
    result = run({tone, tone, mix}, Access::BoundByPermissions);
    EXPECT_EQ(result.exitCode, 1);
    for (const QString& part :
         {locked + QStringLiteral(": you may not write there; choose another place")}) {
        EXPECT_TRUE(result.standardError.contains(part)) << result.standardError.toStdString();
    }
    // No file, not even a temporary one, was made in the locked folder.
    EXPECT_TRUE(isEmptyFolder(locked));
    expectInputsUnchangedAndNothingLeft();
}

TEST_F(HostileTool, AnOutputThatIsAnInputUnderAnotherNameIsRefusedBeforeAnythingIsWritten) {
    const QString first = inputFromShared(QStringLiteral("tone.mp3"), QStringLiteral("first.mp3"));
    const QString second =
        inputFromShared(QStringLiteral("two seconds.mp3"), QStringLiteral("second.mp3"));
    const QString symbolicLink = output(QStringLiteral("link to second.mp3"));
    const QString hardLink = output(QStringLiteral("hard link to first.mp3"));
    // A symbolic link to the second input.
    ASSERT_TRUE(QFile::link(second, symbolicLink));
    // A hard link makes the first input's file reachable under another name, so only comparing the
    // files themselves, not their names, finds it.
    ASSERT_EQ(::link(QFile::encodeName(first).constData(), QFile::encodeName(hardLink).constData()),
              0);
    const auto outputsBefore = contentsOf(outputs_.path());
    struct Row {
        const char* name;
        QString output;
    };
    const Row rows[] = {
        {"the second by a relative name", QStringLiteral("./sub/../second.mp3")},
        {"a symbolic link to the second", symbolicLink},
        {"a hard link to the first", hardLink},
    };
    // The folder must exist for ./sub/.. to resolve, because the system does not cancel .. against
    // a missing folder.
    ASSERT_TRUE(QDir(inputs_.path()).mkdir(QStringLiteral("sub")));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The second input is named relatively and read against the inputs folder.
        const ToolRun result = run({first, QStringLiteral("second.mp3"), row.output});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.standardError.contains(
            QStringLiteral(": is one of the inputs; choose another name for the output.")))
            << result.standardError.toStdString();
        expectInputsUnchangedAndNothingLeft();
        // The links, and what they point to, are left as they were.
        EXPECT_EQ(contentsOf(outputs_.path()), outputsBefore);
    }
}

// The mix streams and needs no room in $TMPDIR; the stage commands' WAV
// files do, and a disk that fills under them ends them with its reason.
TEST_F(HostileTool, ADiskThatFillsUnderAWaveFileEndsTheCommandWithItsReasonAndEmptiesIt) {
    const QString disk = temporaryDir_.filePath(QStringLiteral("small disk"));
    ASSERT_TRUE(QDir().mkdir(disk));
    // The small disk holds 2048 KiB.
    const SmallDisk smallDisk(disk, 2048);
    if (!smallDisk.mounted()) GTEST_SKIP() << "no permission to mount a small disk";
    // The tool's temporary files go on the small disk.
    temporaryBase_ = disk;
    // Fifteen seconds are 2.6 MB of samples, more than the disk holds.
    writeWave(input(QStringLiteral("fifteen a.wav")), sineTone(15.0, 44100, 2, 440), 44100, 2);
    writeWave(input(QStringLiteral("fifteen b.wav")), sineTone(15.0, 44100, 2, 660), 44100, 2);
    const QString tone = inputFromShared(QStringLiteral("tone.mp3"));

    ToolRun result =
        run({input(QStringLiteral("fifteen a.wav")), tone, output(QStringLiteral("mix.mp3"))});
    // The mix passes its samples to the encoder without a WAV file in $TMPDIR, so it succeeds even
    // though the inputs are larger than the disk.
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_TRUE(isEmptyFolder(disk));
    QFile::remove(output(QStringLiteral("mix.mp3")));

    const QString noSpace = QStringLiteral(
        ": No space left on device. Free some space there, or choose another "
        "place, and try again.\n");
    // decode writes a whole WAV file to the disk, which the disk cannot hold.
    result = run({QStringLiteral("decode"), input(QStringLiteral("fifteen a.wav")),
                  disk + QStringLiteral("/a.wav")});
    // The message names the output, and the partial WAV must be gone from the disk, which is
    // $TMPDIR here as well.
    expectFailedCleanly(result, {disk + QStringLiteral("/a.wav") + noSpace});
    result = run({QStringLiteral("merge"), input(QStringLiteral("fifteen a.wav")),
                  input(QStringLiteral("fifteen b.wav")), disk + QStringLiteral("/ab.wav")});
    expectFailedCleanly(result, {disk + QStringLiteral("/ab.wav") + noSpace});
}

TEST_F(HostileTool, ADiskThatFillsWhileTheEncoderWritesIsToldAsFullAndKeepsNoPart) {
    const QString disk = output(QStringLiteral("small disk"));
    ASSERT_TRUE(QDir().mkdir(disk));
    // A disk of 16 KiB, smaller than five seconds of encoded mix.
    const SmallDisk smallDisk(disk, 16);
    if (!smallDisk.mounted()) GTEST_SKIP() << "no permission to mount a small disk";
    writeWave(input(QStringLiteral("five.wav")), sineTone(5.0, 44100, 2, 440), 44100, 2);
    const ToolRun result =
        run({input(QStringLiteral("five.wav")), input(QStringLiteral("five.wav")),
             disk + QStringLiteral("/mix.mp3")});
    EXPECT_EQ(result.exitCode, 1);
    // Not lame's own words, which do not say why.
    EXPECT_EQ(result.standardError,
              QStringLiteral("duetwave-mix: ") + disk +
                  QStringLiteral("/mix.mp3: No space left on device. Free some space there, or "
                                 "choose another place, and try again.\n"));
    EXPECT_TRUE(isEmptyFolder(disk));
    expectInputsUnchangedAndNothingLeft();
}

TEST_F(HostileTool, AnOutputOnAReadOnlyDiskIsToldSoAndNotAsAMatterOfPermission) {
    const QString disk = output(QStringLiteral("read-only disk"));
    ASSERT_TRUE(QDir().mkdir(disk));
    const SmallDisk smallDisk(disk, 64, SmallDisk::Use::ReadOnly);
    if (!smallDisk.mounted()) GTEST_SKIP() << "no permission to mount a disk";
    const QString tone = inputFromShared(QStringLiteral("tone.mp3"));
    // The mix and a decode to the disk each get the same message, which names the disk's folder
    // rather than the file.
    for (const QStringList& arguments :
         {QStringList{tone, tone, disk + QStringLiteral("/mix.mp3")},
          QStringList{QStringLiteral("decode"), tone, disk + QStringLiteral("/tone.wav")}}) {
        const ToolRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.standardError,
                  QStringLiteral("duetwave-mix: ") + disk +
                      QStringLiteral(": is on a read-only file system; choose another place for "
                                     "the output.\n"));
    }
    expectInputsUnchangedAndNothingLeft();
}

// As `duetwave-mix a.mp3 b.mp3 - | head -c 1000` does: head has what it wants
// and goes while the encoder still writes (ten seconds are more than a pipe holds).
TEST_F(HostileTool, AReaderOfStandardOutputThatGoesAwayIsAClosedPipeNotAFailingEncoder) {
    const QString ten = input(QStringLiteral("ten.wav"));
    writeWave(ten, sineTone(10.0, 44100, 2, 440), 44100, 2);
    // The mixer's path is kept, and bash becomes the program that is run.
    const QString mixer = tool_;
    tool_ = QStringLiteral("bash");
    // With bash -c, the word after the script becomes $0 and the rest become $@, so the mixer runs
    // with the two inputs and "-" for standard output. pipefail makes the pipeline fail when the
    // mixer does, even though head exits 0.
    const ToolRun result =
        run({QStringLiteral("-c"),
             QStringLiteral("set -o pipefail; \"$0\" \"$@\" | head -c 1000 >/dev/null"), mixer, ten,
             ten, QStringLiteral("-")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError,
              QStringLiteral("duetwave-mix: standard output: Broken pipe. What it was piped to "
                             "stopped reading before the end of the mix.\n"));
    expectInputsUnchangedAndNothingLeft();
}

TEST_F(HostileTool, EncodersThatAreMissingFailHalfwayOrCrashLeaveNoMix) {
    const QString tone = inputFromShared(QStringLiteral("tone.mp3"));
    struct Row {
        const char* name;
        QByteArray script;  // empty: no encoder at all
        QStringList messageParts;
    };
    // In the crash row, ulimit -c 0 keeps the crash from leaving a core file, and the script kills
    // itself with SIGSEGV after writing part of a file.
    const Row rows[] = {
        {"no encoder",
         QByteArray(),
         {QStringLiteral("The MP3 encoder (lame) was not found."),
          QStringLiteral("sudo apt install lame\") and start the mix again.\n")}},
        {"an encoder that fails after writing half a file",
         "head -c 20000 \"$2\" > \"$3\"\necho 'Error writing to the output file' >&2\nexit 1\n",
         {QStringLiteral(
              "The MP3 encoder failed with exit code 1. Error writing to the output file."),
          QStringLiteral("The new MP3 file was not saved.")}},
        {"an encoder that crashes",
         "ulimit -c 0\nprintf 'partial' > \"$3\"\necho 'about to fall over' >&2\nkill -SEGV $$\n",
         {QStringLiteral("The MP3 encoder failed: it stopped unexpectedly. about to fall over."),
          QStringLiteral("The new MP3 file was not saved.")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row replaces the encoder of the row before.
        useEncoder(row.script);
        expectFailedCleanly(run({tone, tone, output(QStringLiteral("mix.mp3"))}), row.messageParts);
    }
}

TEST_F(HostileTool, EndedWhileTheEncoderHangsItEndsTheEncoderRemovesEverythingAndSays143) {
    useEncoder(hangingEncoder(pidFile()));
    const QString tone = inputFromShared(QStringLiteral("tone.mp3"));
    const ToolRun result = runEndedWhileEncoding({tone, tone, output(QStringLiteral("mix.mp3"))});
    EXPECT_EQ(result.exitCode, 143);
    // The pid file names the sleep the encoder became. That process must be gone, so the tool
    // ended its encoder before it ended itself.
    EXPECT_TRUE(processIsGone(readAll(pidFile()).trimmed().toLongLong()));
    // Not even the partial file the encoder wrote is left.
    EXPECT_TRUE(isEmptyFolder(outputs_.path()));
    EXPECT_FALSE(result.standardError.contains(QStringLiteral("Done.")));
    expectInputsUnchangedAndNothingLeft();
}

// A WAV file of the program's layout whose data is a hole of dataBytes: big to
// read through, cheap to make.
void writeSparseWave(const QString& path, std::int32_t dataBytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A header for 16-bit stereo at 44100 Hz with dataBytes of data.
    file.write(pcmWaveHeader(dataBytes, 44100, 2, 16));
    // resize extends the file with a hole, so 200 MB are made without writing them. An ASSERT here
    // returns only from this function, and the caller goes on.
    ASSERT_TRUE(file.resize(kWaveHeaderBytes + dataBytes));
}

TEST_F(HostileTool, EveryCommandRefusesAnOutputThatIsOneOfItsInputsByAnyName) {
    const QString tone = inputFromShared(QStringLiteral("tone.mp3"));
    const QString a = input(QStringLiteral("a.wav"));
    const QString b = input(QStringLiteral("b.wav"));
    writeWave(a, sineTone(0.3, 44100, 2, 440), 44100, 2);
    writeWave(b, sineTone(0.2, 44100, 2, 660), 44100, 2);
    const QString linkToTone = input(QStringLiteral("link to tone.mp3"));
    const QString hardLinkToB = input(QStringLiteral("hard link to b.wav"));
    // A symbolic link to the MP3 input.
    ASSERT_TRUE(QFile::link(tone, linkToTone));
    // A hard link to the second WAV input, under another name.
    ASSERT_EQ(::link(QFile::encodeName(b).constData(), QFile::encodeName(hardLinkToB).constData()),
              0);
    struct Row {
        const char* name;
        QStringList arguments;
        QString output;
    };
    // The output names an input in five ways: the same name, a symbolic link, the first input
    // again, a hard link, and a relative spelling of the same file.
    const Row rows[] = {
        {"decoding a file onto itself", {QStringLiteral("decode"), tone, tone}, tone},
        {"decoding onto a link to the input",
         {QStringLiteral("decode"), tone, linkToTone},
         linkToTone},
        {"merging onto the first input", {QStringLiteral("merge"), a, b, a}, a},
        {"merging onto a hard link to the second",
         {QStringLiteral("merge"), a, b, hardLinkToB},
         hardLinkToB},
        {"encoding a file onto itself",
         {QStringLiteral("encode"), a, QStringLiteral("./a.wav")},
         input(QStringLiteral("a.wav"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ToolRun result = run(row.arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.standardError.contains(
            QStringLiteral(": is one of the inputs; choose another name for the output.")))
            << result.standardError.toStdString();
        expectInputsUnchangedAndNothingLeft();
        // The link stays a link; no file was put in its place.
        EXPECT_TRUE(QFileInfo(linkToTone).isSymLink());
    }
}

TEST_F(HostileTool, AStageThatFailsLeavesAFileThatWasAtItsOutputExactlyAsItWas) {
    const QString tone = inputFromShared(QStringLiteral("tone.mp3"));
    // A file named .mp3 that holds text.
    const QString text = input(QStringLiteral("notes.mp3"));
    writeAll(text, "not audio at all\n");
    const QString wave = input(QStringLiteral("a.wav"));
    writeWave(wave, sineTone(0.3, 44100, 2, 440), 44100, 2);
    // The file at the output in every row.
    const QString older = output(QStringLiteral("older"));
    struct Row {
        const char* name;
        QByteArray encoder;  // empty: none at all
        QStringList arguments;
        QString message;
    };
    const Row rows[] = {
        {"decoding a file that holds no audio",
         kCopyingEncoder,
         {QStringLiteral("decode"), text, older},
         text + QStringLiteral(": not audio that Duetwave can read.")},
        {"encoding without an encoder",
         QByteArray(),
         {QStringLiteral("encode"), wave, older},
         QStringLiteral("The MP3 encoder (lame) was not found.")},
        {"encoding with an encoder that fails before it writes",
         "echo 'Could not find \"in.wav\".' >&2\nexit 1\n",
         {QStringLiteral("encode"), wave, older},
         QStringLiteral("Could not find")},
        {"encoding with an encoder that fails halfway through",
         "head -c 100 \"$2\" > \"$3\"\necho 'Error writing mp3 output' >&2\nexit 1\n",
         {QStringLiteral("encode"), wave, older},
         QStringLiteral("Error writing mp3 output")},
        {"a mix whose encoder fails halfway through",
         "head -c 100 \"$2\" > \"$3\"\necho 'Error writing mp3 output' >&2\nexit 1\n",
         {tone, tone, older},
         QStringLiteral("The new MP3 file was not saved.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written anew in each row, so each row shows only its own effect.
        writeAll(older, "an older file, kept");
        // An empty script leaves no encoder at all.
        useEncoder(row.encoder);
        const ToolRun result = run(row.arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.standardError.contains(row.message))
            << result.standardError.toStdString();
        EXPECT_SAME_BYTES(readAll(older), QByteArray("an older file, kept"));
        // Nothing was left beside the older file.
        EXPECT_EQ(entriesOf(outputs_.path()), QStringList{QStringLiteral("older")});
        expectInputsUnchangedAndNothingLeft();
    }
}

TEST_F(HostileTool, AReadOnlyOutputIsRefusedAndAWritableOneInAReadOnlyFolderReplacedOnceComplete) {
    useEncoder(kCopyingEncoder);
    const QString tone = inputFromShared(QStringLiteral("tone.mp3"));
    const QString readOnly = output(QStringLiteral("read only.wav"));
    writeAll(readOnly, "keep me");
    // Only the owner may read it, and no one may write it.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
    if (!permissionsRefuse("-w", readOnly)) {
        GTEST_SKIP() << "this process writes files whatever their permissions";
    }
    // Both decode and the mix are tried against it.
    for (const QStringList& arguments : {QStringList{QStringLiteral("decode"), tone, readOnly},
                                         QStringList{tone, tone, readOnly}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const ToolRun result = run(arguments, Access::BoundByPermissions);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.standardError.contains(readOnly)) << result.standardError.toStdString();
        EXPECT_SAME_BYTES(readAll(readOnly), QByteArray("keep me"));
        EXPECT_EQ(entriesOf(outputs_.path()), QStringList{QStringLiteral("read only.wav")});
    }
    // Write permission is given back, so the file can be cleaned up.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // A folder that takes no new file, holding an output that may be written:
    // the mix is made in $TMPDIR and copied over the output once complete.
    const QString folder = output(QStringLiteral("locked folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString inPlace = folder + QStringLiteral("/mix.mp3");
    writeAll(inPlace, "an older mix");
    // The folder can be read and entered but takes no new file, while mix.mp3 in it stays
    // writable.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Write permission comes back however the test ends, skip and failed ASSERT included, so the
    // temporary folder can be removed.
    const auto unlock = qScopeGuard([&] {
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    expectKeptWhenTheMixFailsOrIsEnded(tone, inPlace, Access::BoundByPermissions);
    useEncoder(kCopyingEncoder);
    // With the copying encoder the run succeeds and writes over the file in place.
    const ToolRun result = run({tone, tone, inPlace}, Access::BoundByPermissions);
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // Half a second of WAV, so the file now holds the new mix.
    EXPECT_NEAR(readWaveFacts(inPlace).seconds(), 0.5, 0.05);
    EXPECT_EQ(entriesOf(folder), QStringList{QStringLiteral("mix.mp3")});
    expectInputsUnchangedAndNothingLeft();

    // Without room in $TMPDIR to keep the older file meanwhile, nothing is begun.
    const QString disk = temporaryDir_.filePath(QStringLiteral("small disk"));
    ASSERT_TRUE(QDir().mkdir(disk));
    // A disk of 64 KiB.
    const SmallDisk smallDisk(disk, 64);
    if (!smallDisk.mounted()) GTEST_SKIP() << "no permission to mount a small disk";
    temporaryBase_ = disk;
    // 200 KiB, more than the small disk holds.
    const QByteArray bigOlderMix(200 * 1024, 'm');
    writeAll(inPlace, bigOlderMix);
    const ToolRun refused = run({tone, tone, inPlace}, Access::BoundByPermissions);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.standardError.contains(
        inPlace + QStringLiteral(": no room in ") + disk +
        QStringLiteral(" to keep the older file safe until the new one is complete;")))
        << refused.standardError.toStdString();
    // The older mix is unchanged, and nothing was begun.
    EXPECT_SAME_BYTES(readAll(inPlace), bigOlderMix);
    EXPECT_EQ(entriesOf(folder), QStringList{QStringLiteral("mix.mp3")});
    expectInputsUnchangedAndNothingLeft();
}

// Outputs that cannot be renamed over, yet may be written: a file of someone
// else's in a shared folder with the sticky bit and a file mounted over the
// output's name, both written over once the new content is complete, and a
// named pipe without a reader, which must not hang.
TEST_F(HostileTool, OutputsThatCannotBeRenamedOverAreWrittenOverOnceCompleteAndAPipeNeverHangs) {
    const QString tone = inputFromShared(QStringLiteral("tone.mp3"));
    const QString pipe = output(QStringLiteral("pipe.wav"));
    // A named pipe at the output, with no reader yet.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ToolRun result;
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("decode"), tone, pipe}, QStringList{tone, tone, pipe}}) {
        // With no reader, opening the pipe to write without waiting fails with ENXIO, reported as
        // "No such device or address", instead of blocking.
        result = run(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(
            result.standardError.contains(pipe + QStringLiteral(": No such device or address")))
            << result.standardError.toStdString();
    }
    // With a reader the mix flows into it, the reader kept to the end.
    QProcess reader;
    // cat's output goes to a file in scratch_, to be measured afterwards.
    reader.setStandardOutputFile(scratch_.filePath(QStringLiteral("through the pipe.mp3")));
    reader.start(QStringLiteral("cat"), {pipe});
    ASSERT_TRUE(reader.waitForStarted());
    result = run({tone, tone, pipe});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // cat ends only when the tool closes the pipe.
    ASSERT_TRUE(reader.waitForFinished(30000));
    // More than 1000 bytes came through the pipe.
    EXPECT_GT(QFileInfo(scratch_.filePath(QStringLiteral("through the pipe.mp3"))).size(), 1000);
    ASSERT_TRUE(QFile::remove(pipe));

    // Giving files to another owner needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another owner";
    const QString shared = output(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(shared));
    const QString theirs = shared + QStringLiteral("/theirs.wav");
    writeAll(theirs, "someone else's file, open to all");
    const QByteArray sharedName = QFile::encodeName(shared);
    const QByteArray theirsName = QFile::encodeName(theirs);
    // 01777 makes the folder writable by all and sets the sticky bit, so a process bound by
    // permissions may write a file it does not own there but may not rename over it.
    ASSERT_EQ(::chmod(sharedName.constData(), 01777), 0);
    // 0666 lets anyone write the file itself.
    ASSERT_EQ(::chmod(theirsName.constData(), 0666), 0);
    ASSERT_EQ(::chown(sharedName.constData(), 65534, 65534), 0);
    ASSERT_EQ(::chown(theirsName.constData(), 65534, 65534), 0);
    expectKeptWhenTheMixFailsOrIsEnded(tone, theirs, Access::BoundByPermissions);
    result = run({QStringLiteral("decode"), tone, theirs}, Access::BoundByPermissions);
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_NEAR(readWaveFacts(theirs).seconds(), 0.5, 0.05);
    // The owner is unchanged, so the file was written in place rather than replaced by a new one.
    EXPECT_EQ(QFileInfo(theirs).ownerId(), 65534u);
    EXPECT_EQ(entriesOf(shared), QStringList{QStringLiteral("theirs.wav")});

    const QString mounted = output(QStringLiteral("mounted.wav"));
    const QString source = scratch_.filePath(QStringLiteral("source.wav"));
    writeAll(mounted, "the name mounted over");
    writeAll(source, "the file mounted there");
    // Bind-mounting source over the output's name makes that name a mount point, which cannot be
    // renamed over or removed.
    if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(mounted).constData(),
                nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "no permission to mount a file";
    }
    // The mount is taken away right after the run, before any ASSERT can return, so none is left
    // behind.
    result = run({QStringLiteral("decode"), tone, mounted});
    ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // The new content reached the mounted file, written through the name.
    EXPECT_NEAR(readWaveFacts(source).seconds(), 0.5, 0.05);
    // No temporary file with .mounted in its name was left.
    EXPECT_FALSE(entriesOf(outputs_.path()).join(u' ').contains(QStringLiteral(".mounted")));
    expectInputsUnchangedAndNothingLeft();
}

TEST_F(HostileTool, ALinkAtTheOutputStaysALinkAndTheFileItNamesIsReplacedKeepingItsPermissions) {
    useEncoder(kCopyingEncoder);
    const QString tone = inputFromShared(QStringLiteral("tone.mp3"));
    const QString target = output(QStringLiteral("the mix.mp3"));
    const QString link = output(QStringLiteral("latest.mp3"));
    writeAll(target, "an older mix");
    QFile::setPermissions(
        target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    // The link's target is relative, read from the link's own folder.
    ASSERT_TRUE(QFile::link(QStringLiteral("the mix.mp3"), link));
    const ToolRun result = run({tone, tone, link});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // The link is kept; no regular file replaced it.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_NEAR(readWaveFacts(target).seconds(), 0.5, 0.05);
    // ReadUser and WriteUser follow the running user's access and are masked out; the owner and
    // group bits must be as they were.
    EXPECT_EQ(QFile::permissions(target) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    EXPECT_EQ(entriesOf(outputs_.path()),
              (QStringList{QStringLiteral("latest.mp3"), QStringLiteral("the mix.mp3")}));
}

// SIGINT and SIGTERM, each while a command is busy: the command ends at once
// with the status a shell expects and leaves nothing behind.
// A pipe at the input whose writer never finishes: a signal ends the reading.
TEST_F(HostileTool, ASignalEndsTheReadingOfAPipeThatNeverEnds) {
    const QString tone = inputFromShared(QStringLiteral("tone.mp3"));
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
        // "-" makes standard input the first input.
        const auto tool = start({QStringLiteral("-"), tone, output(QStringLiteral("mix.mp3"))});
        ASSERT_TRUE(tool->waitForStarted());
        // Part of an MP3 is written, and standard input is left open, so the reading never ends by
        // itself.
        tool->write(readAll(tone).left(1000));  // and no end of it
        // 300 ms are given for the tool to start reading.
        QTest::qWait(300);
        ASSERT_EQ(tool->state(), QProcess::Running);
        ASSERT_EQ(::kill(static_cast<pid_t>(tool->processId()), signalNumber), 0);
        ASSERT_TRUE(tool->waitForFinished(5000)) << "still reading long after the signal";
        // 128 plus the signal's number, as a shell reports a process ended by that signal.
        EXPECT_EQ(tool->exitCode(), 128 + signalNumber);
        EXPECT_TRUE(isEmptyFolder(outputs_.path()));
        expectInputsUnchangedAndNothingLeft();
    }
}

TEST_F(HostileTool, EveryCommandEndsOnCtrlCOrSigtermAtOnceSayingSoAndLeavingNothing) {
    writeAll(input(QStringLiteral("long.mod")), longModule(60));  // 40 minutes
    // 200,000,000 bytes at 176400 bytes a second are about 1134 s, so merge is still busy when the
    // signal comes.
    writeSparseWave(input(QStringLiteral("long.wav")), 200 * 1000 * 1000);
    writeWave(input(QStringLiteral("short.wav")), sineTone(0.2, 44100, 2, 440), 44100, 2);
    const QString tone = inputFromShared(QStringLiteral("tone.mp3"));
    // The mix and encode rows reach the hanging encoder, which waits until it is ended.
    useEncoder(hangingEncoder(pidFile()));
    // The snapshot is taken once, so the large inputs are hashed here and not again at each of the
    // eight starts.
    snapshotInputs();
    struct Row {
        const char* name;
        QStringList arguments;
        QString busyWhenThere;  // the folder where the busy command's temporary file shows
    };
    // An empty busyWhenThere means busy is shown by the encoder's pid file.
    const Row rows[] = {
        {"the mix, while it streams into the encoder",
         {input(QStringLiteral("long.mod")), tone, output(QStringLiteral("mix.mp3"))},
         QString()},
        {"decode",
         {QStringLiteral("decode"), input(QStringLiteral("long.mod")),
          output(QStringLiteral("long.wav"))},
         outputs_.path()},
        {"merge",
         {QStringLiteral("merge"), input(QStringLiteral("long.wav")),
          input(QStringLiteral("short.wav")), output(QStringLiteral("mixed.wav"))},
         outputs_.path()},
        {"encode",
         {QStringLiteral("encode"), input(QStringLiteral("short.wav")),
          output(QStringLiteral("short.mp3"))},
         QString()},
    };
    for (const Row& row : rows) {
        for (const int signalNumber : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(row.name) +
                         (signalNumber == SIGINT ? ", SIGINT" : ", SIGTERM"));
            QFile::remove(pidFile());
            const auto tool = start(row.arguments);
            const QDeadlineTimer deadline(60000);
            // A command counts as busy when its encoder has written its pid, or when any file, its
            // temporary output, has appeared under the folder given.
            const auto busy = [&] {
                if (row.busyWhenThere.isEmpty()) return QFileInfo::exists(pidFile());
                QDirIterator files(row.busyWhenThere, QDir::Files | QDir::Hidden,
                                   QDirIterator::Subdirectories);
                return files.hasNext();
            };
            // Waits in 5 ms steps until the command is busy, 60 s have passed, or the tool ends.
            while (!busy() && !deadline.hasExpired() && !tool->waitForFinished(5)) {
            }
            ASSERT_EQ(tool->state(), QProcess::Running)
                << "ended before it was busy: " << tool->readAllStandardError().toStdString();
            QElapsedTimer sinceSignal;
            sinceSignal.start();
            ASSERT_EQ(::kill(static_cast<pid_t>(tool->processId()), signalNumber), 0);
            ASSERT_TRUE(tool->waitForFinished(10000)) << "still running long after the signal";
            // The time from the signal to the end is printed for each case.
            std::printf("  %s: ended %lld ms after the signal\n", row.name,
                        static_cast<long long>(sinceSignal.elapsed()));
            // NormalExit shows that the tool caught the signal and exited with the status itself;
            // a process killed by the signal would be reported as a crash.
            EXPECT_EQ(tool->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(tool->exitCode(), 128 + signalNumber);
            EXPECT_FALSE(tool->readAllStandardError().contains("Done."));
            EXPECT_TRUE(isEmptyFolder(outputs_.path()))
                << entriesOf(outputs_.path()).join(u' ').toStdString();
            expectInputsUnchangedAndNothingLeft();
        }
    }
}

// The real decoding layer, except that a stream of one chosen file reports a
// length longer (or exactly as long as) a WAV file can hold.
class LengthReportingLibrary final : public ForwardingAudio {
  public:
    // Streams are made by the real layer; only the handle of the chosen file is recorded.
    HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                  DWORD flags) override {
        const HSTREAM handle =
            ForwardingAudio::BASS_StreamCreateFile(mem, file, offset, length, flags);
        // The file argument is read as UTF-16 text to compare with the chosen path. A failed open,
        // handle 0, is never recorded.
        if (handle != 0 && QString::fromUtf16(static_cast<const char16_t*>(file)) == path) {
            chosenHandle = handle;
        }
        return handle;
    }
    QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) override {
        // Only the chosen handle gets the made-up length; every other stream reports its real one.
        return handle == chosenHandle ? lengthBytes
                                      : ForwardingAudio::BASS_ChannelGetLength(handle, mode);
    }
    DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) override {
        // Counts blocks read from the chosen stream, so a refusal before decoding shows as zero.
        if (handle == chosenHandle) ++chosenBlocksRead;
        return ForwardingAudio::BASS_ChannelGetData(handle, buffer, length);
    }
    BOOL BASS_ChannelFree(DWORD handle) override {
        // The callback runs just before the chosen stream is freed, the moment the test uses to
        // look into the work folder.
        if (handle == chosenHandle && onChosenFreed) onChosenFreed();
        return ForwardingAudio::BASS_ChannelFree(handle);
    }

    QString path;
    QWORD lengthBytes = 0;
    // Stays 0 until the chosen file opens; the open treats 0 as failure, so no stream has that
    // handle.
    DWORD chosenHandle = 0;
    int chosenBlocksRead = 0;
    std::function<void()> onChosenFreed;
};

TEST(VeryLongInput, IsRefusedFromItsReportedLengthBeforeDecodingNamingItAndTheLimit) {
    QTemporaryDir inputs, outputs, temporaryBase, programFolder;
    const QString tone = inputs.filePath(QStringLiteral("tone.mp3"));
    const QString night = inputs.filePath(QStringLiteral("all night long.mp3"));
    writeMp3Tone(tone, 0.3, 44100, 2, 440);
    writeMp3Tone(night, 0.3, 44100, 2, 660);
    const auto inputsBefore = contentsOf(inputs.path());
    // One byte more than the largest data a WAV file can hold.
    const QWORD overLimit = static_cast<QWORD>(kMaxWaveDataBytes) + 1;
    struct Row {
        const char* name;
        bool longOneFirst;
        QWORD lengthBytes;
        JobOutcome outcome;
        QStringList wavesAtRefusal;  // in the job's folder when the long one was refused
    };
    // The third row shows that the limit itself is accepted.
    const Row rows[] = {
        {"the first input too long", true, overLimit, JobOutcome::Failed, {}},
        {"the second input too long, after the first was decoded",
         false,
         overLimit,
         JobOutcome::Failed,
         {QStringLiteral("temp1.wav")}},
        {"an input exactly as long as a WAV file can hold",
         false,
         kMaxWaveDataBytes,
         JobOutcome::Done,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LengthReportingLibrary library;
        readyForDecoding(library);
        // The chosen path is the long one.
        library.path = night;
        library.lengthBytes = row.lengthBytes;
        FakeJobWindow window;
        // Whether the long input comes first or second.
        window.first = row.longOneFirst ? night : tone;
        window.second = row.longOneFirst ? tone : night;
        ScriptedFileDialog dialog;
        const QString mix = outputs.filePath(QStringLiteral("mix.mp3"));
        dialog.answers << mix;
        RecordingProgress progress;
        RecordingMessageSink messages;
        CountingEventPump pump;
        FakeClock clock;
        LocalFiles files;
        WaveConverter converter(library, pump, files);
        MixingJob job(JobServices{window, dialog, progress, messages, pump, clock, converter, files,
                                  QStringLiteral("job"), programFolder.path(), temporaryBase.path(),
                                  0});
        QStringList wavesAtRefusal;
        library.onChosenFreed = [&] {
            // What the job's folder holds as the long stream is freed, that is, as it is refused.
            wavesAtRefusal = QDir(job.lastWorkFolder()).entryList(QDir::Files);
        };

        ASSERT_EQ(job.run(), row.outcome);
        if (row.outcome == JobOutcome::Done) {
            EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Done.")});
            // At the limit the long stream is read, so the length check let it through.
            EXPECT_GT(library.chosenBlocksRead, 0);
            QFile::remove(mix);
        } else {
            ASSERT_EQ(messages.messages.size(), 1u);
            const ShownMessage& shown = messages.messages[0];
            EXPECT_EQ(shown.caption, QStringLiteral("Duetwave"));
            EXPECT_EQ(shown.style, MessageStyle::Exclamation);
            // 2147483603 bytes at 176400 bytes a second are about 12174 s, that is 3 h and 22.9
            // min, shown as 3 hours 22 minutes without rounding up.
            for (const QString& part :
                 {QStringLiteral("The file is too long to mix: ") + night,
                  QStringLiteral("more than 2147483603 bytes"),
                  QStringLiteral("about 3 hours 22 minutes of 44.1 kHz stereo"),
                  QStringLiteral("more than a WAV file can hold"),
                  QStringLiteral("Please use a shorter file.")}) {
                EXPECT_TRUE(shown.text.contains(part)) << shown.text.toStdString();
            }
            // Not one block of the long input was decoded.
            EXPECT_EQ(library.chosenBlocksRead, 0);
            // With the long input second, the first input's temp1.wav is already decoded when the
            // long one is refused; with the long input first, nothing is.
            EXPECT_EQ(wavesAtRefusal, row.wavesAtRefusal);
            EXPECT_FALSE(QFileInfo::exists(mix));
        }
        // The pointer ends as the default.
        ASSERT_FALSE(window.pointerShapes.empty());
        EXPECT_EQ(window.pointerShapes.back(), kPointerDefault);
        EXPECT_EQ(progress.value, 0);
        EXPECT_EQ(progress.text, QStringLiteral("Progress Bar"));
        EXPECT_TRUE(isEmptyFolder(temporaryBase.path()));
        EXPECT_EQ(contentsOf(inputs.path()), inputsBefore);
    }
}

// The ordinary user the window's job runs as where permissions must bind.
constexpr uid_t kNobody = 65534;
// The group that goes with the ordinary user; the two are set together.
constexpr gid_t kNogroup = 65534;

// While it lives, this process (every thread of it) is the ordinary user
// nobody, whom permissions bind as they bind anyone; root's ids stay saved to
// come back to. Only root can do this.
class AsOrdinaryUser {
  public:
    AsOrdinaryUser() {
        // Does nothing unless root, leaving changed_ and active_ false.
        if (::geteuid() != 0) return;
        // getgroups with a size of 0 returns the count. The second call fills the list, and a
        // failure (-1) leaves it empty.
        groups_.resize(static_cast<std::size_t>(::getgroups(0, nullptr)));
        groups_.resize(static_cast<std::size_t>(
            std::max(0, ::getgroups(static_cast<int>(groups_.size()), groups_.data()))));
        const gid_t group = kNogroup;
        // changed_ is set before any change, so the destructor goes back to root even when only
        // some of the calls below took effect.
        changed_ = true;
        // The groups and group ids change before the user id, because once the user is nobody
        // those calls are no longer allowed. The saved id 0 keeps the way back.
        active_ = ::setgroups(1, &group) == 0 && ::setresgid(kNogroup, kNogroup, 0) == 0 &&
                  ::setresuid(kNobody, kNobody, 0) == 0;
    }
    ~AsOrdinaryUser() {
        if (!changed_) return;
        // The user id comes back first, since only as root can the group ids and groups be set
        // again.
        const bool restored = ::setresuid(0, 0, 0) == 0 && ::setresgid(0, 0, 0) == 0 &&
                              ::setgroups(groups_.size(), groups_.data()) == 0;
        if (!restored) std::abort();  // the tests after this one would run as nobody
    }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;
    // False when not root or when any change failed; tests that need an ordinary user skip then.
    bool active() const { return active_; }

  private:
    std::vector<gid_t> groups_;
    bool changed_ = false;
    bool active_ = false;
};

// Gives a path, and all under it, to nobody.
void handToNobody(const QString& path) {
    // The path itself and then every entry under it, hidden ones included.
    EXPECT_EQ(::chown(QFile::encodeName(path).constData(), kNobody, kNogroup), 0);
    QDirIterator entries(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        EXPECT_EQ(::chown(QFile::encodeName(entries.next()).constData(), kNobody, kNogroup), 0);
    }
}

class HostileWindow : public ::testing::Test, protected WindowRig {
  protected:
    void SetUp() override {
        writeMp3Tone(inputs.filePath(QStringLiteral("first.mp3")), 0.5, 44100, 2, 440);
        writeMp3Tone(inputs.filePath(QStringLiteral("second.mp3")), 0.5, 44100, 2, 660);
        clock.stepPerReading = 0.25;
        showForm();
        // The snapshot is taken after showForm, so it covers the inputs as the window left them.
        inputsBefore = contentsOf(inputs.path());
    }
    // The window goes before the fixture's folders and fakes do.
    void TearDown() override { form.reset(); }

    // A fresh main window, its two boxes filled in; closing the last one freed
    // the audio library.
    void showForm() {
        // Order matters: the old window goes before readyForDecoding, or its closing would undo
        // the readying.
        form.reset();
        readyForDecoding(audio);
        form =
            std::make_unique<Form1>(services(programFolder.path(), workBase.path(), &pump, &clock));
        form->show();
        // Waits until the window is shown before filling its boxes.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        box(QStringLiteral("Text1")).setText(inputs.filePath(QStringLiteral("first.mp3")));
        box(QStringLiteral("Text2")).setText(inputs.filePath(QStringLiteral("second.mp3")));
    }

    // Finds a box by its object name.
    QLineEdit& box(const QString& name) { return *form->findChild<QLineEdit*>(name); }
    void expectAtRestWithNothingLeft() {
        EXPECT_EQ(form->MousePointer(), kPointerDefault);
        EXPECT_EQ(form->ProgressBar1().value(), 0);
        EXPECT_EQ(form->ProgressBar1().text(), QStringLiteral("Progress Bar"));
        EXPECT_FALSE(form->job().running());
        // The work base is empty, so the job removed its folder.
        EXPECT_TRUE(isEmptyFolder(workBase.path()));
        EXPECT_EQ(contentsOf(inputs.path()), inputsBefore);
    }

    QTemporaryDir inputs, outputs, programFolder, workBase;
    WatchingPump pump;
    FakeClock clock;
    std::unique_ptr<Form1> form;
    QMap<QString, QByteArray> inputsBefore;
};

TEST_F(HostileWindow, AReadErrorIsReportedForItsInputAndTheJobEndsWithoutDone) {
    const QString second = inputs.filePath(QStringLiteral("second.mp3"));
    // Reads of the second input fail with EIO.
    files.failReads(second, EIO, 5000);
    chooser.answers = {outputs.filePath(QStringLiteral("mix.mp3"))};
    form->PushButton2_Click();
    ASSERT_EQ(messages.messages.size(), 1u) << messages.texts().join(u'\n').toStdString();
    EXPECT_EQ(messages.messages[0].caption, QStringLiteral("Application Error"));
    // The window's report joins the reason and path, then the place and the line, with CR LF and
    // CR; this is the form expectPlainWords keeps from a terminal.
    EXPECT_EQ(messages.messages[0].text,
              QStringLiteral("Input/output error: ") + second +
                  QStringLiteral("\r\nin Blendmate11/7/2013.Form1.PushButton2_Click at line "
                                 "146\r\rPlease email screenshot of this message to "
                                 "support@quorvane.example"));
    // No part of a mix was left.
    EXPECT_TRUE(isEmptyFolder(outputs.path()));
    expectAtRestWithNothingLeft();
}

// Where the older mix lies that a new one is to replace, as the ordinary user
// finds it.
enum class Place {
    OwnFolder,     // renamed over
    LockedFolder,  // a folder that takes no new file; the mix may be written
    SharedFolder,  // someone else's mix, open to all, in a folder with the sticky bit
};
// How each row ends: the encoder fails; the window closes while the encoder hangs; writing over
// the older mix fails; or that writing and putting the older bytes back both fail.
enum class Ending { EncoderFails, WindowClosed, CopyFails, CopyAndPuttingBackFail };

TEST_F(HostileWindow, AnOlderMixStaysByteForByteWhenTheEncoderFailsTheWindowClosesOrTheCopyFails) {
    // The mix and the older file's copy are made in $TMPDIR where they cannot
    // be made beside the older file.
    QTemporaryDir aside;
    // The old TMPDIR is saved here, and the guard puts it back even when a row fails.
    const QByteArray temporaryBefore = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(aside.path()));
    const auto restoreTemporary = qScopeGuard([&] { qputenv("TMPDIR", temporaryBefore); });
    const bool asRoot = ::geteuid() == 0;
    // As root, every folder the job touches is given to nobody, who will run the job.
    if (asRoot) {
        for (const QString& folder :
             {inputs.path(), outputs.path(), programFolder.path(), workBase.path(), aside.path()}) {
            handToNobody(folder);
        }
    }
    const QString pidFile = outputs.filePath(QStringLiteral("encoder.pid"));
    const QByteArray olderMix("the mix of last week");
    struct Row {
        const char* name;
        Place place;
        Ending ending;
    };
    const Row rows[] = {
        {"own folder, the encoder fails", Place::OwnFolder, Ending::EncoderFails},
        {"locked folder, the encoder fails", Place::LockedFolder, Ending::EncoderFails},
        {"locked folder, the window is closed while encoding", Place::LockedFolder,
         Ending::WindowClosed},
        {"locked folder, the copy over it fails half-way", Place::LockedFolder, Ending::CopyFails},
        {"shared folder, the encoder fails", Place::SharedFolder, Ending::EncoderFails},
        {"shared folder, the window is closed while encoding", Place::SharedFolder,
         Ending::WindowClosed},
        {"shared folder, the copy over it fails half-way", Place::SharedFolder, Ending::CopyFails},
        {"shared folder, the copy fails and so does putting the older bytes back",
         Place::SharedFolder, Ending::CopyAndPuttingBackFail},
    };
    int rowNumber = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh window for each row, since a closed window ends its row.
        showForm();
        messages.messages.clear();
        // A numbered folder for each row, so rows never share an older mix.
        const QString folder = outputs.filePath(QString::number(++rowNumber));
        const QString mix = folder + QStringLiteral("/mix.mp3");
        ASSERT_TRUE(QDir().mkdir(folder));
        writeAll(mix, olderMix);
        if (asRoot) {
            // Root's in the shared folder, which is someone else to nobody.
            const bool theirs = row.place == Place::SharedFolder;
            // 0555 takes no new file, 01777 is open to all with the sticky bit, and 0755 is an
            // ordinary folder of nobody's.
            const mode_t folderMode = row.place == Place::LockedFolder   ? 0555
                                      : row.place == Place::SharedFolder ? 01777
                                                                         : 0755;
            for (const auto& [path, mode] :
                 {std::pair{folder, folderMode}, std::pair{mix, 0666u}}) {
                const QByteArray name = QFile::encodeName(path);
                // In the shared folder both the folder and the mix belong to root; elsewhere they
                // belong to nobody.
                ASSERT_EQ(::chown(name.constData(), theirs ? 0 : kNobody, theirs ? 0 : kNogroup),
                          0);
                ASSERT_EQ(::chmod(name.constData(), mode), 0);
            }
        }
        switch (row.ending) {
            case Ending::EncoderFails:
                writeFakeEncoder(programFolder.path(),
                                 "head -c 1000 \"$2\" > \"$3\"\necho "
                                 "'Error writing mp3 output' >&2\nexit 1\n");
                break;
            case Ending::WindowClosed:
                writeFakeEncoder(programFolder.path(), hangingEncoder(pidFile));
                break;
            case Ending::CopyFails:
            case Ending::CopyAndPuttingBackFail:
                // An encoder that copies the WAV, so the job reaches the copy over the older mix,
                // where the fake files make writes fail with EIO.
                writeFakeEncoder(programFolder.path(), "cp \"$2\" \"$3\"\n");
                files.failWrites(mix, EIO, row.ending == Ending::CopyFails ? 1000 : 10);
                break;
        }
        // The encoder was just written as root, and nobody must be able to run it.
        if (asRoot) handToNobody(programFolder.path());
        QFile::remove(pidFile);
        bool closed = false;
        // On each yield of the pump, the window is closed once the encoder has written its pid.
        pump.onYield = [&] {
            if (row.ending == Ending::WindowClosed && !closed && QFileInfo::exists(pidFile)) {
                closed = true;
                form->close();
            }
        };
        chooser.answers = {mix};
        {
            // Only the click runs as nobody; root is back for the checks once the scope ends.
            const AsOrdinaryUser user;
            // Rows outside nobody's own folder mean nothing while the process stays root, so they
            // are skipped; the own-folder row runs either way.
            if (row.place != Place::OwnFolder && !user.active()) {
                std::printf("  skipped, this process cannot become an ordinary user: %s\n",
                            row.name);
                continue;
            }
            form->PushButton2_Click();
        }

        // Where the older mix is now: in its place, or in the copy kept of it
        // when it could not be put back.
        QString olderNow = mix;
        QStringList entries{QStringLiteral("mix.mp3")};
        // When putting the bytes back failed too, the older content lies in one hidden .old file
        // beside the mix.
        if (row.ending == Ending::CopyAndPuttingBackFail) {
            const QStringList kept = QDir(folder).entryList({QStringLiteral(".mix.mp3.old.*")},
                                                            QDir::Files | QDir::Hidden);
            ASSERT_EQ(kept.size(), 1);
            olderNow = folder + u'/' + kept[0];
            entries.prepend(kept[0]);
        }
        EXPECT_SAME_BYTES(readAll(olderNow), olderMix);
        EXPECT_EQ(entriesOf(folder), entries);
        // The aside folder, which served as $TMPDIR, is empty.
        EXPECT_TRUE(isEmptyFolder(aside.path()))
            << entriesOf(aside.path()).join(u' ').toStdString();
        switch (row.ending) {
            case Ending::EncoderFails:
                ASSERT_EQ(messages.messages.size(), 1u);
                EXPECT_TRUE(messages.messages[0].text.endsWith(
                    QStringLiteral("The new MP3 file was not saved.")));
                break;
            case Ending::WindowClosed:
                EXPECT_TRUE(closed);
                EXPECT_FALSE(messages.texts().contains(QStringLiteral("Done.")));
                break;
            case Ending::CopyFails:
                ASSERT_EQ(messages.messages.size(), 1u);
                EXPECT_TRUE(messages.messages[0].text.startsWith(
                    QStringLiteral("Input/output error: ") + mix +
                    QStringLiteral(
                        "\r\nin Blendmate11/7/2013.Form1.PushButton2_Click at line 162")))
                    << messages.messages[0].text.toStdString();
                break;
            case Ending::CopyAndPuttingBackFail:
                ASSERT_EQ(messages.messages.size(), 1u);
                EXPECT_TRUE(messages.messages[0].text.startsWith(
                    QStringLiteral("Input/output error: ") + mix +
                    QStringLiteral(". Its older content is kept in ") + olderNow +
                    QStringLiteral("\r\n")))
                    << messages.messages[0].text.toStdString();
                break;
        }
        // A closed window is not checked for rest, but the folders still are.
        if (row.ending != Ending::WindowClosed) expectAtRestWithNothingLeft();
        EXPECT_TRUE(isEmptyFolder(workBase.path()));
        EXPECT_EQ(contentsOf(inputs.path()), inputsBefore);
    }
}

TEST_F(HostileWindow, AnOutputThatIsAnInputByAnyNameIsRefusedAndTheWindowStaysAtRest) {
    const QString first = inputs.filePath(QStringLiteral("first.mp3"));
    const QString second = inputs.filePath(QStringLiteral("second.mp3"));
    const QString symbolicLink = outputs.filePath(QStringLiteral("link.mp3"));
    const QString hardLink = outputs.filePath(QStringLiteral("hard.mp3"));
    ASSERT_TRUE(QFile::link(first, symbolicLink));
    ASSERT_EQ(
        ::link(QFile::encodeName(second).constData(), QFile::encodeName(hardLink).constData()), 0);
    // Counts yields, to show that no stage began.
    int yields = 0;
    pump.onYield = [&] { ++yields; };
    // The second input by its own name, a symbolic link to the first, and a hard link to the
    // second.
    for (const QString& answer : {second, symbolicLink, hardLink}) {
        SCOPED_TRACE(answer.toStdString());
        messages.messages.clear();
        chooser.answers = {answer};
        form->PushButton2_Click();
        ASSERT_EQ(messages.messages.size(), 1u);
        EXPECT_EQ(messages.messages[0].text,
                  QStringLiteral("The new MP3 file cannot replace one of the two files being "
                                 "mixed. Please choose another name for it."));
        EXPECT_EQ(messages.messages[0].style, MessageStyle::Exclamation);
        expectAtRestWithNothingLeft();
    }
    EXPECT_EQ(yields, 0) << "no stage began";
    EXPECT_TRUE(QFileInfo(symbolicLink).isSymLink());
}

TEST_F(HostileWindow, ClosingTheWindowWhileTheEncoderHangsEndsItAndRemovesEveryFile) {
    const QString pidFile = outputs.filePath(QStringLiteral("encoder.pid"));
    const QString mix = outputs.filePath(QStringLiteral("mix.mp3"));
    writeFakeEncoder(programFolder.path(), hangingEncoder(pidFile));
    chooser.answers = {mix};
    bool closed = false;
    // Closes the window once the encoder has written its pid.
    pump.onYield = [&] {
        if (!closed && QFileInfo::exists(pidFile)) {
            closed = true;
            form->close();
        }
    };
    form->PushButton2_Click();
    ASSERT_TRUE(closed);
    // Closing asked once for the program to exit, with code 0.
    EXPECT_EQ(ender.exitCodes, std::vector<int>{0});
    // The encoder's process is gone.
    EXPECT_TRUE(processIsGone(readAll(pidFile).trimmed().toLongLong()));
    // Only the pid file, which the encoder wrote there itself, remains in outputs.
    EXPECT_EQ(QDir(outputs.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("encoder.pid")});
    EXPECT_FALSE(messages.texts().contains(QStringLiteral("Done.")));
    EXPECT_TRUE(isEmptyFolder(workBase.path()));
    EXPECT_EQ(contentsOf(inputs.path()), inputsBefore);
}

}  // namespace
}  // namespace duetwave
