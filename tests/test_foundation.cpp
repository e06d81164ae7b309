// The shared machinery: the error report, waiting, the file dialogs' filter
// and starting folder, and the WAV header bytes.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fnmatch.h>
#endif
#include <cerrno>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/files/wavelayout.h"
#include "core/floor/descriptors.h"
#include "core/floor/errorreport.h"
#include "core/floor/fileexists.h"
#include "core/floor/programfolder.h"
#include "core/floor/windowspaths.h"
#include "gui/dialogrules.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/fakes.h"

namespace duetwave {
namespace {

using testing::CountingEventPump;
using testing::FakeClock;
using testing::RecordingMessageSink;
using testing::ScopedHome;

TEST(ErrorReport, HandsUpTheDescriptionNumberFileLocationAndLineOfAFailure) {
    RecordingMessageSink sink;
    ErrorReport report(sink, QStringLiteral("Form1.Form_Load"));
    // run takes the line to report and the statement to run. When the statement throws, run
    // returns false and hands one FailureReport to the sink, so the exception never reaches the
    // test.
    const bool ran =
        report.run(134, [] { throw fileFailure(ENOENT, QStringLiteral("/no/such/bass")); });
    EXPECT_FALSE(ran);
    ASSERT_EQ(sink.failures.size(), 1u);
    const FailureReport& failure = sink.failures[0];
    // The description is the reason, a colon, a blank and the path, so it agrees with the separate
    // reason and path fields checked below.
    EXPECT_EQ(failure.description, QStringLiteral("No such file or directory: /no/such/bass"));
    // ENOENT arrives as the program's own file-not-found number, not as the raw errno value.
    EXPECT_EQ(failure.number, errnum::kFileNotFound);
    EXPECT_EQ(failure.reason, QStringLiteral("No such file or directory"));
    EXPECT_EQ(failure.path, QStringLiteral("/no/such/bass"));
    // The location comes from the constructor and is shared by every statement this report runs;
    // only the line changes from call to call.
    EXPECT_EQ(failure.location, QStringLiteral("Form1.Form_Load"));
    EXPECT_EQ(failure.line, 134);
}

TEST(ErrorReport, StatementsThatSucceedShowNothingAndAFailingConditionCountsAsTrue) {
    RecordingMessageSink sink;
    ErrorReport report(sink, QStringLiteral("modWave.MergeWave"));
    int ran = 0;
    // A statement that returns normally makes run return true and reports nothing.
    EXPECT_TRUE(report.run(100, [&] { ++ran; }));
    // condition returns the predicate's own value when the predicate does not throw.
    EXPECT_FALSE(report.condition(102, [] { return false; }));
    // A predicate that throws counts as true, so the branch it guards is still taken. The
    // exception becomes the one report, carrying this call's line, 104.
    EXPECT_TRUE(report.condition(104, []() -> bool { throw std::runtime_error("Overflow"); }));
    EXPECT_EQ(ran, 1);
    // Of the three calls, only the throwing one reaches the sink.
    ASSERT_EQ(sink.failures.size(), 1u);
    EXPECT_EQ(sink.failures[0].description, QStringLiteral("Overflow"));
    EXPECT_EQ(sink.failures[0].location, QStringLiteral("modWave.MergeWave"));
    EXPECT_EQ(sink.failures[0].line, 104);
    // An exception that is not a file failure leaves the path empty, and its what() text becomes
    // the description.
    EXPECT_TRUE(sink.failures[0].path.isEmpty());
}

TEST(Pause, WaitsUntilTheTimeHasPassedAndNotLonger) {
    FakeClock clock;
    // Each clock reading moves the fake time on by 0.25 s, so time passes only as often as Pause
    // reads the clock.
    clock.stepPerReading = 0.25;
    CountingEventPump pump;
    // Pause alternates clock readings and waits on the pump until the elapsed time reaches the
    // length asked for. The count below shows it stops at the reading that reaches 1.0 s, without
    // one wait more.
    Pause(1.0, clock, pump);
    // Readings at 0 (start), 0.25, 0.5, 0.75, 1.0: four waits before 1 s has passed.
    EXPECT_EQ(pump.waits, 4);
}

TEST(Pause, ZeroOrLessReturnsAtOnceWithoutYielding) {
    FakeClock clock;
    CountingEventPump pump;
    // Zero and a negative length are both settled before the first wait, so the pump counts
    // neither waits nor yields.
    Pause(0, clock, pump);
    Pause(-3, clock, pump);
    EXPECT_EQ(pump.waits + pump.yields, 0);
}

// The program folder and the files beside it are shown and stored as the
// system writes paths: with backslashes on Windows, however the folder came.
TEST(ProgramFolder, IsTheExecutablesFolderJoinedWithTheSystemsSeparator) {
    // canonicalFilePath resolves links and dots, so a program started through a link reports the
    // folder its executable really lies in; the result is then written with the system's
    // separators.
    const QString folder = programFolder();
    EXPECT_EQ(folder, QDir::toNativeSeparators(
                          QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath()));
    // inFolder puts QDir::separator() between folder and name: a backslash on Windows and a slash
    // elsewhere.
    EXPECT_EQ(inFolder(folder, QStringLiteral("Samples")),
              folder + QDir::separator() + QStringLiteral("Samples"));
    // A folder written with forward slashes comes back in the system's form too. On systems other
    // than Windows this expectation is the path unchanged.
    EXPECT_EQ(inFolder(QStringLiteral("/opt/duetwave/Samples"), QStringLiteral("sample1.mp3")),
              QDir::toNativeSeparators(QStringLiteral("/opt/duetwave/Samples/sample1.mp3")));
}

TEST(FileDialogFilter, BarFormBecomesQtForm) {
    // A description that already shows its patterns in brackets is kept as it is; the bar form's
    // patterns are not added a second time.
    EXPECT_EQ(qtNameFilter(QStringLiteral("MP3 Files (*.mp3)|*.mp3")),
              QStringLiteral("MP3 Files (*.mp3)"));
    // Each description|patterns pair becomes one entry, semicolons between patterns become blanks,
    // and the entries are joined with ;; as Qt's dialogs expect.
    EXPECT_EQ(qtNameFilter(QStringLiteral("Audio|*.mp3;*.wav|All|*.*")),
              QStringLiteral("Audio (*.mp3 *.wav);;All (*.*)"));
}

// Windows' dialogs take the patterns as they are, "*.mp3", and match them
// without regard to case themselves: a pattern made case-blind lists nothing there.
TEST(FileDialogFilter, WindowsGetsEachEntrysPatternsAsWritten) {
    // kMp3Filter goes through the Qt form and back again, so both conversions must agree.
    const QList<WindowsFilterEntry> mp3 =
        windowsFilterEntries(qtNameFilter(QString::fromLatin1(kMp3Filter)));
    ASSERT_EQ(mp3.size(), 1);
    EXPECT_EQ(mp3[0].description, QStringLiteral("MP3 Files (*.mp3)"));
    // The patterns go back to the semicolon-separated form, while the description keeps the
    // bracketed, blank-separated one.
    EXPECT_EQ(mp3[0].patterns, QStringLiteral("*.mp3"));

    const QList<WindowsFilterEntry> two =
        windowsFilterEntries(qtNameFilter(QStringLiteral("Audio|*.mp3;*.wav|Everything|*")));
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].description, QStringLiteral("Audio (*.mp3 *.wav)"));
    EXPECT_EQ(two[0].patterns, QStringLiteral("*.mp3;*.wav"));
    // A lone * is passed on as it is. The bar form gave this entry no brackets, so its description
    // gains them like any other.
    EXPECT_EQ(two[1].description, QStringLiteral("Everything (*)"));
    EXPECT_EQ(two[1].patterns, QStringLiteral("*"));
}

#ifndef _WIN32  // the globs of the desktop dialogs on Linux
TEST(FileDialogFilter, PatternsMatchAnyLetterCaseBehindTheEntryAsShown) {
    // Each letter in the patterns becomes a class of both cases, and the result is appended as a
    // second bracket, so the entry still reads *.mp3 where it is shown.
    EXPECT_EQ(caseBlindNameFilter(qtNameFilter(QString::fromLatin1(kMp3Filter))),
              QStringLiteral("MP3 Files (*.mp3) (*.[mM][pP]3)"));
    // A class already in a pattern gains the other case of each letter inside it, [ch] becoming
    // [cChH]. Digits and * stay as they are, and every entry of a ;; list is treated alike.
    EXPECT_EQ(caseBlindNameFilter(QStringLiteral("Audio (*.mp3 *.[ch]);;All (*)")),
              QStringLiteral("Audio (*.mp3 *.[ch]) (*.[mM][pP]3 *.[cChH]);;All (*) (*)"));

    // The desktop's dialogs match the last brackets' patterns as globs.
    const QRegularExpression lastBrackets(QStringLiteral("\\(([^()]*)\\)$"));
    // The capture is the contents of the final bracket, that is the case-blind patterns, which are
    // split on blanks below.
    const QString patterns =
        lastBrackets.match(caseBlindNameFilter(QStringLiteral("MP3 Files (*.mp3)"))).captured(1);
    auto listed = [&](const char* name) {
        for (const QString& pattern : patterns.split(QLatin1Char(' '))) {
            // With FNM_PERIOD, * and ? do not match a leading dot of a name, as in a shell glob.
            if (fnmatch(pattern.toUtf8().constData(), name, FNM_PERIOD) == 0) return true;
        }
        return false;
    };
    // Any mixture of cases is listed, including a name with a blank in it.
    for (const char* name : {"SONG.MP3", "song.mp3", "Song.Mp3", "a b.mP3"}) {
        EXPECT_TRUE(listed(name)) << name;
    }
    // Another extension, a further suffix after .mp3, a bare mp3 without the dot and a last letter
    // that differs all stay unlisted. The pattern therefore still needs the dot and must match to
    // the end of the name.
    for (const char* name : {"song.wav", "song.mp3.part", "mp3", "song.mp4"}) {
        EXPECT_FALSE(listed(name)) << name;
    }
}
#endif

// A home with a Music folder, a program folder with its samples, and two
// folders of the user's, one of them later removed.
class DialogStartFolder : public ::testing::Test {
  protected:
    // Each folder is made along with its parents. "gone" is then removed, so it names a path that
    // existed in this root and now does not.
    void SetUp() override {
        for (const char* folder : {"home/Music", "program/Samples", "albums", "gone"}) {
            ASSERT_TRUE(QDir(root.path()).mkpath(QString::fromLatin1(folder)));
        }
        ASSERT_TRUE(QDir(at("gone")).removeRecursively());
    }
    // Every path lies under the temporary root, a new folder for each test.
    QString at(const char* relative) const { return root.filePath(QString::fromLatin1(relative)); }

    QTemporaryDir root;
    // root is declared first and so is built first, because this initializer uses its path.
    // ScopedHome makes root/home the home folder the code under test sees, which is where Music is
    // looked for.
    ScopedHome home{root.filePath(QStringLiteral("home"))};
};

TEST_F(DialogStartFolder, TheBoxsFolderComesFirstThenTheLastChosenThenMusicOrHome) {
    const QString program = at("program");
    // The rows show the order. A folder from the box wins when it exists and is not the program
    // folder itself, so Samples is accepted from the box, and a relative box is ignored. Next
    // comes the last chosen folder, if it exists and lies outside the program folder, Samples
    // included. After that comes Music under home.
    const struct {
        const char* says;
        QString box;
        QString lastChosen;
        QString expected;
    } rows[] = {
        {"a path in the box opens its folder", at("albums/song.mp3"), at("home"), at("albums")},
        {"a box naming a folder opens that folder", at("albums"), at("home"), at("albums")},
        {"a sample in the box opens the samples' folder", at("program/Samples/sample1.mp3"),
         at("home"), at("program/Samples")},
        {"a box in a folder that is gone gives way to the last chosen", at("gone/song.mp3"),
         at("albums"), at("albums")},
        {"a relative path in the box is not read against the current folder",
         QStringLiteral("song.mp3"), at("albums"), at("albums")},
        {"a path in the program folder itself gives way", at("program/song.mp3"), at("albums"),
         at("albums")},
        {"an empty box opens the last chosen folder", QString(), at("albums"), at("albums")},
        {"a last chosen folder that is gone gives way to Music", QString(), at("gone"),
         at("home/Music")},
        {"a remembered folder in the program folder gives way to Music", QString(),
         at("program/Samples"), at("home/Music")},
        {"nothing known opens Music", QString(), QString(), at("home/Music")},
    };
    for (const auto& row : rows) {
        // says names the failing row in the test output.
        EXPECT_EQ(dialogStartFolder(row.box, row.lastChosen, program), row.expected) << row.says;
    }

    // Removing Music shows the last step: with nothing else known, the result is home itself.
    ASSERT_TRUE(QDir(at("home/Music")).removeRecursively());
    EXPECT_EQ(dialogStartFolder(QString(), QString(), program), at("home"))
        << "without a Music folder, home";
}

TEST_F(DialogStartFolder, OnlyAChosenFolderOfTheUsersThatExistsIsRemembered) {
    const QString program = at("program");
    // The chosen file's folder is returned only when it exists and lies outside the program folder
    // and its subfolders. A relative name, and the empty name of a cancelled dialog, give an empty
    // string, meaning there is nothing to remember.
    EXPECT_EQ(folderToRemember(at("albums/mix.mp3"), program), at("albums"));
    EXPECT_EQ(folderToRemember(at("gone/mix.mp3"), program), QString());
    EXPECT_EQ(folderToRemember(at("program/mix.mp3"), program), QString());
    EXPECT_EQ(folderToRemember(at("program/Samples/sample1.mp3"), program), QString());
    EXPECT_EQ(folderToRemember(QStringLiteral("mix.mp3"), program), QString());
    EXPECT_EQ(folderToRemember(QString(), program), QString()) << "a cancelled dialog";
}

TEST(FileExists, TrueForFilesAndFoldersFalseForMissingOrEmptyPaths) {
    QTemporaryDir dir;
    // A blank and a non-ASCII letter in the name check that the path reaches the system in its own
    // encoding.
    const QString file = dir.filePath(QStringLiteral("a b ü.txt"));
    testing::writeAll(file, "x");
    EXPECT_TRUE(FileExists(file));
    // A folder counts as existing, not only a file.
    EXPECT_TRUE(FileExists(dir.path()));
    EXPECT_FALSE(FileExists(dir.filePath(QStringLiteral("missing"))));
    // An empty path is false; it is not taken as the current folder.
    EXPECT_FALSE(FileExists(QString()));
}

// A device name on Windows is never a file to replace or read at positions,
// in whatever folder and with whatever extension it is given.
TEST(WindowsPaths, DeviceNamesAreTheReservedOnesAndPipes) {
    using windowspaths::isDeviceName;
    // Reserved names count in any case, in any folder, with any extension and with blanks before
    // the extension. They also count in the device namespace written with either kind of slash,
    // where COM10 is a device as well.
    for (const char* device :
         {"NUL", "nul", "C:\\Music\\NUL", "C:/Music/con.mp3", "COM1", "lpt9.txt", "AUX .mp3",
          "CONOUT$", "\\\\.\\pipe\\mix", "//./pipe/mix", "\\\\.\\COM10"}) {
        EXPECT_TRUE(isDeviceName(QString::fromLatin1(device))) << device;
    }
    for (const char* file :
         {"NULL", "C:\\NUL\\Song.mp3", "Console.mp3", "COM0", "COM10", "my con.mp3",
          "\\\\?\\C:\\Music\\NUL.mp3x", "\\\\server\\share\\a", "C:\\Music\\Song One.mp3"}) {
        EXPECT_FALSE(isDeviceName(QString::fromLatin1(file))) << file;
    }
}

TEST(WindowsPaths, OnlyALongPathIsMarkedAndTheMarkComesOffAgain) {
    using windowspaths::markedWhenLong;
    using windowspaths::unmarked;
    const QString shortPath = QStringLiteral("C:\\Music\\Song.mp3");
    // A path short enough stays exactly as given.
    EXPECT_EQ(markedWhenLong(shortPath), shortPath);
    // A 240-letter folder name makes the path long enough to be marked.
    const QString folder = QStringLiteral("C:\\") + QString(240, QLatin1Char('a'));
    const QString longPath = folder + QStringLiteral("\\Song.mp3");
    EXPECT_EQ(markedWhenLong(longPath), QStringLiteral("\\\\?\\") + longPath);
    // Marking a marked path leaves it as it is, so callers may mark more than once.
    EXPECT_EQ(markedWhenLong(markedWhenLong(longPath)), markedWhenLong(longPath));
    const QString share = QStringLiteral("\\\\server\\music\\") + QString(240, QLatin1Char('b'));
    EXPECT_EQ(markedWhenLong(share),
              QStringLiteral("\\\\?\\UNC\\server\\music\\") + QString(240, QLatin1Char('b')));

    // unmarked drops the prefix and gives the path back with forward slashes; a UNC path comes
    // back as //server/share.
    EXPECT_EQ(unmarked(QStringLiteral("\\\\?\\C:\\Music\\Song.mp3")),
              QStringLiteral("C:/Music/Song.mp3"));
    EXPECT_EQ(unmarked(QStringLiteral("\\\\?\\UNC\\server\\music\\Song.mp3")),
              QStringLiteral("//server/music/Song.mp3"));
    // Marking and then unmarking a long path gives back the original, with its separators turned.
    EXPECT_EQ(unmarked(markedWhenLong(longPath)), QString(longPath).replace(u'\\', u'/'));
}

// What a pipe carries arrives whole and in order, and its end is an end, not
// a failure; a reader gone fails the write instead of ending the program.
TEST(Descriptors, APipeCarriesBytesToItsEndAndAGoneReaderFailsTheWrite) {
    std::vector<std::uint8_t> sent(3000);
    // Multiplying by 7 and keeping the low byte gives a repeating pattern in which lost, doubled
    // or reordered bytes show.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
    {
        Pipe pipe = makePipe(QStringLiteral("pipe"));
        // writeAll returns 0 on success and an errno value otherwise. All 3000 bytes are written
        // before any is read, so the test relies on the pipe buffering them.
        ASSERT_EQ(writeAll(pipe.writeEnd.get(), sent), 0);
        // Closing the only write end is what gives the reader its end; without it, readSome would
        // wait for more forever.
        pipe.writeEnd.reset();
        std::vector<std::uint8_t> received;
        std::vector<std::uint8_t> chunk(1024);
        // readSome returns how many bytes it put in the chunk, and 0 at the end; the loop keeps
        // only that many bytes of each chunk.
        for (std::int64_t got = 0; (got = readSome(pipe.readEnd.get(), chunk)) > 0;) {
            received.insert(received.end(), chunk.begin(), chunk.begin() + got);
        }
        EXPECT_EQ(received, sent);
    }
    Pipe pipe = makePipe(QStringLiteral("pipe"));
    // With the read end closed first, the write fails with EPIPE, returned as the value rather
    // than thrown.
    pipe.readEnd.reset();
    EXPECT_EQ(writeAll(pipe.writeEnd.get(), sent), EPIPE);
}

TEST(Descriptors, OwnFilesAreMadeEmptyReadBackAndAMissingOneFails) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("segment-0.mp3"));
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
    // Round 0 writes three bytes and round 1 writes four, each through a fresh Create.
    for (int round = 0; round < 2; ++round) {  // the second makes it empty again
        const UniqueFd written = openOwnFile(path, OwnFileUse::Create);
        ASSERT_EQ(writeAll(written.get(), std::span(bytes).first(3 + round)), 0);
    }
    const UniqueFd read = openOwnFile(path, OwnFileUse::Read);
    std::vector<std::uint8_t> back(16);
    // One readSome with room for 16 bytes returns the four the file holds.
    ASSERT_EQ(readSome(read.get(), back), 4);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 4, back.begin()));

    // A missing file throws RuntimeFailure instead of returning a descriptor; FAIL marks the case
    // where nothing was thrown.
    try {
        openOwnFile(dir.filePath(QStringLiteral("missing.mp3")), OwnFileUse::Read);
        FAIL() << "a missing file opened";
    } catch (const RuntimeFailure& failure) {
        EXPECT_EQ(failure.number(), errnum::kFileNotFound);
        EXPECT_EQ(failure.path(), dir.filePath(QStringLiteral("missing.mp3")));
    }
}

TEST(WaveLayout, HeaderOfAThousandBytesOfCdAudio) {
    RiffHeader riff;
    // The 36 is the header bytes that follow the RIFF size field, apart from the data: WAVE, the
    // 24-byte format chunk and the data chunk's 8-byte header. So 1000 + 36 = 1036.
    riff.riffSize = 1000 + 36;
    FormatChunk format;
    format.channels = 2;
    format.sampleRateHz = 44100;
    // 44100 frames a second, times 2 channels, times 2 bytes a sample, gives 176400.
    format.byteRate = 176400;
    // One frame of two 16-bit samples is 4 bytes.
    format.blockAlign = 4;
    format.bitsPerSample = 16;
    DataChunkHeader data;
    data.dataSizeBytes = 1000;
    // The fields come out little-endian in the order of the 44-byte canonical header, so the whole
    // array is compared at once.
    const auto bytes = serializeWaveHeader(riff, format, data);
    const std::array<std::uint8_t, 44> expected{
        0x52, 0x49, 0x46, 0x46, 0x0C, 0x04, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74,
        0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1,
        0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0xE8, 0x03, 0x00, 0x00};
    EXPECT_EQ(bytes, expected);
}

}  // namespace
}  // namespace duetwave
