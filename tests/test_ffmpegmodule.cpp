// FFmpeg's decoders as the program's module, loaded from the program folder
// the first time a file needs them: what maps it and what never does, a
// program folder without it or with a broken one, and what the module lets
// FFmpeg read at all (audio, never pictures, subtitles, playlists or video
// alone).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>

#include "tests/support/audiofixtures.h"
#include "tests/support/mpegfixtures.h"
#include "tests/support/tooltest.h"

namespace duetwave {
namespace {

using namespace duetwave::testing;

// The module's path relative to a program folder comes from a build definition; tests join it to a
// folder with QDir::filePath, and isFfmpegLibrary compares only its file name.
const QString kModuleName = QStringLiteral(DUETWAVE_FFMPEG_MODULE_FILE);

// Only the file name is compared, so a path counts as FFmpeg's in any folder, for example
// "/lib/libavcodec.so.59" through its name "libavcodec.so.59"; the libav and libsw prefixes cover
// FFmpeg's libraries, and the module's own name covers the module.
bool isFfmpegLibrary(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.startsWith(QStringLiteral("libav")) || name.startsWith(QStringLiteral("libsw")) ||
           name == QFileInfo(kModuleName).fileName();
}

class FfmpegModule : public ::testing::Test {
  protected:
    // Each test gets these three inputs: the two MP3 files are read without FFmpeg, while the FLAC
    // file is what makes the program reach for the module in the tests below.
    void SetUp() override {
        writeMp3Tone(inputs.filePath(QStringLiteral("a.mp3")), 0.5, 44100, 2, 440);
        writeMp3Tone(inputs.filePath(QStringLiteral("b.mp3")), 0.4, 44100, 2, 660);
        writeSoundFile(inputs.filePath(QStringLiteral("c.flac")), sineTone(0.5, 44100, 2, 550),
                       44100, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    }

    // Names a file in the inputs folder whether or not it exists yet; AudioOnly writes its own
    // inputs there too.
    QString input(const char* name) const { return inputs.filePath(QString::fromLatin1(name)); }

    // duetwave-mix from `program`, with the dynamic loader naming on standard
    // error every library it opens (loaderLog).
    ToolRun run(const QString& program, const QStringList& arguments, bool loaderLog = false) {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With LD_DEBUG=files the glibc loader writes a "file=<name>" line to standard error for
        // every library it maps or opens, and opened parses those lines.
        if (loaderLog) environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        // The tool's temporary files go into temporaryBase, which is removed with the fixture, so
        // nothing it makes there outlives the test.
        environment.insert(QStringLiteral("TMPDIR"), temporaryBase.path());
        tool.setProcessEnvironment(environment);
        tool.start(program, arguments);
        return finish(tool);
    }
    // The tool built beside the tests lies in programDir(), next to the real module; run on a path
    // from folderWithProgram tests a folder without the module or with a broken one.
    ToolRun runBuilt(const QStringList& arguments, bool loaderLog = false) {
        return run(programDir() + QStringLiteral("/duetwave-mix"), arguments, loaderLog);
    }

    // The libraries a loader log names.
    static QSet<QString> opened(const QString& loaderLog) {
        QSet<QString> files;
        // The pattern is compiled once for all calls. The loader names a library more than once
        // (mapped, then its link map), so a set keeps each name once; a library found as a
        // dependency appears by its bare name, and one opened by path appears by that path.
        static const QRegularExpression kOpened(QStringLiteral("file=(\\S+)"));
        for (auto match = kOpened.globalMatch(loaderLog); match.hasNext();) {
            files.insert(match.next().captured(1));
        }
        return files;
    }
    // QSet leaves the order unspecified, so callers only compare the result with an empty list or
    // join it into a failure message.
    static QStringList ffmpegAmong(const QSet<QString>& libraries) {
        QStringList found;
        for (const QString& library : libraries) {
            if (isFfmpegLibrary(library)) found << library;
        }
        return found;
    }

    // A program folder of its own with a copy of duetwave-mix and, when
    // given, these bytes as its FFmpeg module.
    QString folderWithProgram(const QByteArray* module = nullptr) {
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
        // void. The copy lives in folder, so it looks for its module there, not beside the built
        // tool.
        const QString program = copyOfTheTool(folder.path(), false);
        EXPECT_FALSE(program.isEmpty());
        if (module) {
            // The parent folder is made first in case kModuleName names a subfolder; the bytes
            // written need not be a shared library at all.
            EXPECT_TRUE(QDir().mkpath(QFileInfo(folder.filePath(kModuleName)).path()));
            writeAll(folder.filePath(kModuleName), *module);
        }
        return program;
    }

    // Each QTemporaryDir is removed when the test ends; folder holds the program copies and their
    // modules.
    QTemporaryDir inputs, outputs, temporaryBase, folder;
};

TEST_F(FfmpegModule, HelpAndAnMp3MixLoadNoFfmpegWhileAFlacInputLoadsItFromTheProgramFolder) {
    const ToolRun help = runBuilt({QStringLiteral("--help")}, true);
    EXPECT_EQ(help.exitCode, 0);
    // An empty loader log would make the empty FFmpeg list below prove nothing, hence the check
    // that the loader named something.
    const QSet<QString> helpLibraries = opened(help.standardError);
    EXPECT_FALSE(helpLibraries.isEmpty()) << "the loader names what it opens";
    EXPECT_EQ(ffmpegAmong(helpLibraries), QStringList());

    const ToolRun mp3 = runBuilt(
        {input("a.mp3"), input("b.mp3"), outputs.filePath(QStringLiteral("ab.mp3"))}, true);
    EXPECT_EQ(mp3.exitCode, 0) << mp3.standardError.toStdString();
    // Two MP3 inputs and an MP3 output mix without any FFmpeg library being mapped.
    EXPECT_EQ(ffmpegAmong(opened(mp3.standardError)), QStringList());

    const ToolRun flac = runBuilt(
        {input("a.mp3"), input("c.flac"), outputs.filePath(QStringLiteral("ac.mp3"))}, true);
    EXPECT_EQ(flac.exitCode, 0) << flac.standardError.toStdString();
    const QSet<QString> flacLibraries = opened(flac.standardError);
    // The module must be opened from the built program's own folder, by its full path; libavcodec
    // is matched by file name alone, since the loader names it as the module's dependency.
    EXPECT_TRUE(flacLibraries.contains(QDir(programDir()).filePath(kModuleName)))
        << ffmpegAmong(flacLibraries).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(std::any_of(flacLibraries.begin(), flacLibraries.end(), [](const QString& path) {
        return QFileInfo(path).fileName().startsWith(QStringLiteral("libavcodec"));
    }));
}

// The window program and duetwave-mix start without FFmpeg: none of its
// libraries is among those the loader maps before main.
TEST_F(FfmpegModule, NeitherProgramNeedsAnFfmpegLibraryToStart) {
    for (const char* name : {"duetwave", "duetwave-mix"}) {
        // ldd lists every library mapped before main, direct and indirect. The first field of each
        // trimmed line is its name, e.g. "libc.so.6 => /lib/libc.so.6 (0x...)" gives "libc.so.6".
        const auto listed =
            runTool(QStringLiteral("ldd"), {programDir() + QLatin1Char('/') + QLatin1String(name)});
        ASSERT_TRUE(listed.has_value()) << name;
        QSet<QString> libraries;
        for (const QString& line : QString::fromLocal8Bit(*listed).split(QLatin1Char('\n'))) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty()) libraries.insert(trimmed.section(QLatin1Char(' '), 0, 0));
        }
        // More than three names shows ldd listed the program's libraries, so the empty FFmpeg list
        // below is meaningful.
        EXPECT_GT(libraries.size(), 3) << name;
        EXPECT_EQ(ffmpegAmong(libraries), QStringList()) << name;
    }
}

// The module takes the core's functions from the program: each one it needs
// must be among those both programs export, or it would not load there.
TEST_F(FfmpegModule, EveryCoreFunctionTheModuleNeedsIsExportedByBothPrograms) {
    // nm -D lists dynamic symbols, one per line with the name as the last space-separated field;
    // "-u" keeps what a file takes from elsewhere and "--defined-only" what it offers.
    const auto dynamicSymbols = [](const QString& file, const QString& which) {
        QSet<QString> symbols;
        const auto listed = runTool(QStringLiteral("nm"), {QStringLiteral("-D"), which, file});
        EXPECT_TRUE(listed.has_value()) << file.toStdString();
        for (const QString& line : QString::fromLocal8Bit(listed.value_or(QByteArray()))
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            symbols.insert(line.trimmed().section(QLatin1Char(' '), -1));
        }
        return symbols;
    };
    QStringList needed;
    for (const QString& symbol :
         dynamicSymbols(QDir(programDir()).filePath(kModuleName), QStringLiteral("-u"))) {
        // In C++ name mangling a namespace is written with its length, so "8duetwave" keeps the
        // project's own functions and drops those from libc, the C++ library and FFmpeg.
        if (symbol.contains(QStringLiteral("8duetwave"))) needed << symbol;
    }
    EXPECT_FALSE(needed.isEmpty()) << "the module uses the core's failures";
    for (const char* name : {"duetwave", "duetwave-mix"}) {
        const QSet<QString> exported =
            dynamicSymbols(programDir() + QLatin1Char('/') + QLatin1String(name),
                           QStringLiteral("--defined-only"));
        for (const QString& symbol : needed) {
            EXPECT_TRUE(exported.contains(symbol)) << name << " lacks " << symbol.toStdString();
        }
    }
}

TEST_F(FfmpegModule, WithoutItAFlacInputIsRefusedWithWhatToDoWhileMp3FilesStillMix) {
    const QString program = folderWithProgram();
    const ToolRun flac =
        run(program, {input("a.mp3"), input("c.flac"), outputs.filePath(QStringLiteral("x.mp3"))});
    // The refusal must name both the input and the full path where the module was expected, so the
    // user knows what is missing and where.
    EXPECT_EQ(flac.exitCode, 1);
    EXPECT_TRUE(flac.standardError.startsWith(
        QStringLiteral("duetwave-mix: ") + input("c.flac") +
        QStringLiteral(": cannot be read without Duetwave's FFmpeg decoders, and ") +
        folder.filePath(kModuleName) + QStringLiteral(" is missing: reinstall Duetwave")))
        << flac.standardError.toStdString();
    // A refused mix leaves no output file behind.
    EXPECT_FALSE(QFileInfo::exists(outputs.filePath(QStringLiteral("x.mp3"))));

    // The same copy still mixes MP3 files, so the missing module only stops inputs that need it.
    const ToolRun mp3 =
        run(program, {input("a.mp3"), input("b.mp3"), outputs.filePath(QStringLiteral("y.mp3"))});
    EXPECT_EQ(mp3.exitCode, 0) << mp3.standardError.toStdString();
    EXPECT_GT(QFileInfo(outputs.filePath(QStringLiteral("y.mp3"))).size(), 0);
}

TEST_F(FfmpegModule, AModuleThatDoesNotLoadIsNamedWithTheLibrariesToInstall) {
    // A file that exists but is no shared library makes loading fail rather than find nothing,
    // which calls for a different message than the missing case.
    const QByteArray broken("not a shared library");
    const QString program = folderWithProgram(&broken);
    const ToolRun flac = run(program, {QStringLiteral("decode"), input("c.flac"),
                                       outputs.filePath(QStringLiteral("c.wav"))});
    EXPECT_EQ(flac.exitCode, 1);
    const QString said = flac.standardError;
    EXPECT_TRUE(
        said.contains(QStringLiteral(": cannot be read without Duetwave's FFmpeg decoders, "
                                     "which do not load (")))
        << said.toStdString();
    EXPECT_TRUE(said.contains(folder.filePath(kModuleName))) << said.toStdString();
    EXPECT_TRUE(
        said.contains(QStringLiteral("install Debian's libavformat59, libavcodec59 and "
                                     "libavutil57, or reinstall Duetwave")))
        << said.toStdString();
    EXPECT_FALSE(QFileInfo::exists(outputs.filePath(QStringLiteral("c.wav"))));

    // Decoding an MP3 never opens the module, so a broken one does not stop it.
    const ToolRun mp3 = run(program, {QStringLiteral("decode"), input("a.mp3"),
                                      outputs.filePath(QStringLiteral("a.wav"))});
    EXPECT_EQ(mp3.exitCode, 0) << mp3.standardError.toStdString();
}

// What FFmpeg's probe names as no audio never reaches a demuxer: it is
// refused in words that say what it is; a video's sound still decodes.
class AudioOnly : public FfmpegModule {
  protected:
    void SetUp() override {
        FfmpegModule::SetUp();
        // GTEST_SKIP in SetUp skips the test body, since every test here makes its inputs with
        // ffmpeg.
        if (!hasTool("ffmpeg")) GTEST_SKIP() << "needs ffmpeg (tools/install-deps.sh --test)";
    }

    // ffmpeg's lavfi sources into a file of the inputs folder.
    QString made(const char* name, const QStringList& options) {
        // "-y" overwrites and "-v error" keeps ffmpeg quiet; the path's extension picks the
        // container unless the options give "-f". The path is returned even when ffmpeg fails, so
        // the EXPECT reports which file was not made.
        const QString path = input(name);
        EXPECT_TRUE(runTool(QStringLiteral("ffmpeg"),
                            QStringList{QStringLiteral("-v"), QStringLiteral("error"),
                                        QStringLiteral("-y")} +
                                options + QStringList{path})
                        .has_value())
            << name;
        return path;
    }
    static QStringList video(const char* codec) {
        // One second of lavfi's test pattern at 64x48 and 10 frames per second, encoded with the
        // given codec, with no audio stream in it.
        return {QStringLiteral("-f"),   QStringLiteral("lavfi"),
                QStringLiteral("-i"),   QStringLiteral("testsrc=size=64x48:rate=10:duration=1"),
                QStringLiteral("-c:v"), QString::fromLatin1(codec)};
    }

    // duetwave-mix decode: its exit code and what it said.
    ToolRun decode(const QString& path) {
        // The wave is named after the whole input name, so "film.mkv" gives "film.mkv.wav", the
        // file the last test reads back.
        const QString wave = outputs.filePath(QFileInfo(path).fileName() + QStringLiteral(".wav"));
        ToolRun result = runBuilt({QStringLiteral("decode"), path, wave});
        if (result.exitCode != 0) {
            EXPECT_FALSE(QFileInfo::exists(wave)) << "nothing left of a refused input";
        }
        return result;
    }
};

TEST_F(AudioOnly, PicturesSubtitlesPlaylistsAndVideoAloneAreRefusedForWhatTheyAre) {
    const QString picture = QStringLiteral(": is a picture, not audio");
    const QString subtitles = QStringLiteral(": holds subtitles, not audio");
    const QString playlist = QStringLiteral(": is a playlist, not audio");
    const QString noAudio = QStringLiteral(": has no audio track");
    const QString unknown = QStringLiteral(": not audio that Duetwave can read");

    const QString png = input("cover.png");
    writeAll(png, pngBytes(32, 32));
    const QString srt = input("film.srt");
    writeAll(srt,
             "1\n00:00:01,000 --> 00:00:02,500\nHello there.\n\n"
             "2\n00:00:03,000 --> 00:00:04,000\nGoodbye.\n");
    // A playlist that names a file Duetwave reads: the playlist is refused all the same.
    const QString hls = input("stream.m3u8");
    writeAll(hls,
             "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
             "#EXTINF:0.5,\nc.flac\n#EXT-X-ENDLIST\n");
    const QString m3u = input("songs.m3u");
    writeAll(m3u, "#EXTM3U\n#EXTINF:1,Tone\nc.flac\n");

    struct Row {
        const char* name;
        QString path, words;
    };
    const Row rows[] = {
        {"a PNG picture", png, picture},
        {"a JPEG picture",
         made("photo.jpg", {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("testsrc=size=32x32"), QStringLiteral("-frames:v"),
                            QStringLiteral("1")}),
         picture},
        {"SubRip subtitles", srt, subtitles},
        {"a streaming playlist", hls, playlist},
        {"a plain M3U playlist, which FFmpeg does not know", m3u, unknown},
        {"Matroska with video alone", made("silent.mkv", video("mpeg4")), noAudio},
        {"MP4 with video alone", made("silent.mp4", video("mpeg4")), noAudio},
        {"a raw MPEG-4 video stream",
         made("silent.m4v",
              video("mpeg4") + QStringList{QStringLiteral("-f"), QStringLiteral("m4v")}),
         noAudio},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ToolRun result = decode(row.path);
        // Every row is refused with exit code 1, and its message starts with the program name, the
        // path and the words that say what it is.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.standardError.startsWith(QStringLiteral("duetwave-mix: ") + row.path +
                                                    row.words))
            << result.standardError.toStdString();
        // Only an input that is nothing known is pointed to the list of formats.
        EXPECT_EQ(result.standardError.contains(QStringLiteral("--help")), row.words == unknown)
            << result.standardError.toStdString();
    }
}

TEST_F(AudioOnly, TheSoundOfAVideoDecodesPastItsPicturesAndSubtitles) {
    const QString tone = input("tone.wav");
    writeWave(tone, sineTone(1.0, 44100, 2, 440), 44100, 2);
    const QString srt = input("words.srt");
    writeAll(srt, "1\n00:00:00,100 --> 00:00:00,900\nA tone.\n");
    // The maps put video first, subtitles second and the FLAC sound third, so the decoder must
    // find the audio past two other streams.
    const QString film =
        made("film.mkv",
             {QStringLiteral("-f"),   QStringLiteral("lavfi"),
              QStringLiteral("-i"),   QStringLiteral("testsrc=size=64x48:rate=10:duration=1"),
              QStringLiteral("-i"),   tone,
              QStringLiteral("-i"),   srt,
              QStringLiteral("-map"), QStringLiteral("0:v"),
              QStringLiteral("-map"), QStringLiteral("2:s"),
              QStringLiteral("-map"), QStringLiteral("1:a"),
              QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
              QStringLiteral("-c:a"), QStringLiteral("flac"),
              QStringLiteral("-c:s"), QStringLiteral("srt")});
    const ToolRun result = decode(film);
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    const auto samples = waveSamples(outputs.filePath(QStringLiteral("film.mkv.wav")));
    // Samples hold two channels, so size / 2 / 44100 gives seconds; 1.0 within 0.01 allows 441
    // frames either way.
    EXPECT_NEAR(double(samples.size()) / 2 / 44100, 1.0, 0.01);
    // The zero crossings of channel 0 must give the 440 Hz of tone.wav within 5 Hz.
    EXPECT_NEAR(zeroCrossingFrequency(samples, 2, 0, 44100), 440.0, 5.0);
}

}  // namespace
}  // namespace duetwave
