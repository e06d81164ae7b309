// Audio in the formats and shapes users have: MPEG audio as other programs
// write it (free-format streams of all three layers, single frames before
// trailing tags, MPEG inside RIFF WAVE, streams that switch between mono and
// stereo, info frames), every other format made by the encoders Debian ships,
// and a module whose samples look like frames. Each is decoded and compared
// sample by sample with an independent decoder, and mixed end to end through
// duetwave-mix and through the window's job.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <libopenmpt/libopenmpt.hpp>
#include <limits>
#include <numbers>

#include "core/decode/bass.h"
#include "core/decoders/mpegwave.h"
#include "core/floor/failure.h"
#include "job/mixingjob.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/dsdfixtures.h"
#include "tests/support/fakes.h"
#include "tests/support/forwardingaudio.h"
#include "tests/support/mpegfixtures.h"
#include "tests/support/tooltest.h"

namespace duetwave {
namespace {

using namespace duetwave::testing;

// Samples a channel in one layer III frame, used as the slack allowed at the end of a decoding.
constexpr std::size_t kLayerThreeFrameSamples = 1152;
// What lame's decoder leaves out at the start of a stream without an Info tag.
constexpr std::size_t kLameDecoderDelaySamples = 529;

// The encoders that make the fixtures and the reference decoders.
constexpr const char* kTools[] = {"lame",     "ffmpeg",   "oggenc", "oggdec",  "opusdec",
                                  "speexenc", "speexdec", "faad",   "mpcenc",  "mpcdec",
                                  "mpccut",   "sox",      "flac",   "wavpack", "wvunpack"};

// Every test of the suite skips unless all of these programs are found.
bool haveTools() {
    return hasTools(kTools);
}

// A sine at +3 dBFS, past what 16 bits hold: a float WAV file.
QByteArray loudFloatWave() {
    QByteArray samples;
    for (int frame = 0; frame < 44100; ++frame) {
        // An amplitude of 1.41 is about +3 dB above full scale, so many samples of the decoding
        // must clip.
        const float value =
            1.41f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * frame / 44100));
        for (int channel = 0; channel < 2; ++channel)
            samples.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // 32-bit samples with WAVE format tag 3, IEEE float.
    return pcmWaveBytes(samples, 44100, 2, 32, 3);
}

// The fixtures, made once: the encoders are the slow part.
class AudioFormats : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The folder is made even without the tools, so that TearDownTestSuite and file() always
        // have one; the tests themselves skip in SetUp.
        folder_ = new QTemporaryDir();
        if (!haveTools()) return;
        // Kept because the RIFF wrapping and the cut-short stream below reuse its bytes.
        const QByteArray tone = lameTone(1.0, 44100, 2, 440);
        write("tone.mp3", tone);
        write("free format.mp3", lameTone(1.0, 44100, 2, 440,
                                          {QStringLiteral("--freeformat"), QStringLiteral("-b"),
                                           QStringLiteral("200")}));
        // 48 kHz keeps every frame of layers I and II one length, unpadded.
        const QByteArray layerTwo = ffmpegLayerTwoTone(1.0, 48000, 2, 440, 192);
        write("layer two.mp2", layerTwo);
        // The same frames rewritten as a free-format stream, so the bitrate-bearing file can serve
        // as ffmpeg's reference.
        write("free format.mp2", asFreeFormat(layerTwo));
        const QByteArray layerOne = layerOneFrames(125, 48000, 2, 440, 6);
        write("layer one.mp1", layerOne);
        write("free format.mpa", asFreeFormat(layerOne));

        // -t writes no Info tag, so the first frame is an audio frame; on an empty split the
        // tagged fixtures hold only their tags.
        const auto frames = splitFrames(lameTone(0.02, 44100, 2, 440, {QStringLiteral("-t")}));
        const QByteArray oneFrame = frames.empty() ? QByteArray() : frames.front();
        write("one frame id3v1.mp3", oneFrame + id3v1Tag());
        write("one frame ape.mp3", oneFrame + apeTag(true));
        write("one frame lyrics.mp3", oneFrame + lyrics3v2Tag() + id3v1Tag());

        const QByteArray plain = lameTone(1.0, 44100, 2, 440, {QStringLiteral("-t")});
        // The tagged stream in RIFF, while the file named .mp3 wraps the untagged one, so both
        // shapes of wrapped stream are read.
        write("riff with info tag.wav", mpegInRiffWave(tone, kWaveFormatMpegLayer3, 44100, 2));
        write("riff without info tag.mp3", mpegInRiffWave(plain, kWaveFormatMpegLayer3, 44100, 2));
        write("riff layer two.wav", mpegInRiffWave(layerTwo, kWaveFormatMpeg, 48000, 2));

        const QByteArray mono = lameTone(1.0, 44100, 1, 440, {QStringLiteral("-t")});
        const QByteArray stereo = lameTone(1.0, 44100, 2, 660, {QStringLiteral("-t")});
        // Each order of channel counts, joined as bytes, with a different pitch in each half so
        // the halves can be told apart.
        write("mono then stereo.mp3", mono + stereo);
        write("stereo then mono.mp3", stereo + mono);

        write("frames in its samples.669", composer669Module(pulseWaveLikeFrames(8, false)));

        // A frame of Fraunhofer's VBRI header in front of lame's frames, and
        // an encoding cut short, whose LAME tag counts frames it lacks.
        QByteArray vbriFrame = splitFrames(plain).front();
        // Keeps the four-byte frame header and blanks everything after it, then puts the header
        // bytes given below at offset 36 of the frame.
        vbriFrame.replace(4, vbriFrame.size() - 4, QByteArray(vbriFrame.size() - 4, '\0'));
        vbriFrame.replace(36, 18, QByteArray::fromHex("564252490001045100320000a00000000054"));
        write("vbri.mp3", vbriFrame + plain);
        const auto toneFrames = splitFrames(tone);
        QByteArray cutShort;
        // The first half of the frames; the tag in the first frame still counts the whole stream.
        for (std::size_t i = 0; i < toneFrames.size() / 2; ++i) cutShort += toneFrames[i];
        write("cut short.mp3", cutShort);
        // Tagged, with padding the tag's size does not count, a few frames
        // and zeros behind them.
        const QByteArray shortTone = lameTone(0.24, 44100, 2, 440);
        write("short.mp3", shortTone);
        write("short behind a tag.mp3",
              id3OnlyBytes(100) + QByteArray(300, '\0') + shortTone + QByteArray(50, '\0'));

        const auto chirp = chirpTone(2.0, 44100);
        // The file's suffix picks the container ffmpeg writes.
        const auto ffmpeg = [&](const char* name, const QStringList& options) {
            const QString suffix = QFileInfo(QString::fromUtf8(name)).suffix();
            write(name, encodeWithTool(chirp, 44100, QStringLiteral("ffmpeg"),
                                       ffmpegEncoding(options), suffix));
        };
        const QString c = QStringLiteral("-c:a");
        ffmpeg("aac.m4a", {c, QStringLiteral("aac")});
        // iTunes' gapless tag instead of an edit list: 1024 frames of delay,
        // 888 of padding, 88200 of audio.
        ffmpeg("itunes.m4a",
               {c, QStringLiteral("aac"), QStringLiteral("-use_editlist"), QStringLiteral("0"),
                QStringLiteral("-movflags"), QStringLiteral("use_metadata_tags"),
                QStringLiteral("-metadata"),
                QStringLiteral("iTunSMPB= 00000000 00000400 00000378 0000000000015888")});
        ffmpeg("alac.m4a", {c, QStringLiteral("alac")});
        ffmpeg("wma.wma", {c, QStringLiteral("wmav2")});
        ffmpeg("wavpack.wv", {c, QStringLiteral("wavpack")});
        ffmpeg("tta.tta", {c, QStringLiteral("tta")});
        ffmpeg("flac in ogg.oga", {c, QStringLiteral("flac")});
        ffmpeg("flac in matroska.mka", {c, QStringLiteral("flac")});
        // The formats' own tools, where Debian has them.
        const auto tool = [&](const char* name, const char* program, const QStringList& arguments) {
            write(name, encodeWithTool(chirp, 44100, QString::fromLatin1(program), arguments,
                                       QFileInfo(QString::fromUtf8(name)).suffix()));
        };
        const QString in = QStringLiteral("IN");
        const QString out = QStringLiteral("OUT");
        tool("24 bit.wav", "sox", {in, QStringLiteral("-b"), QStringLiteral("24"), out});
        tool("sox.aiff", "sox", {in, out});
        tool("flac.flac", "flac", {QStringLiteral("--silent"), QStringLiteral("-o"), out, in});
        tool("wavpack lossless.wv", "wavpack",
             {QStringLiteral("-q"), in, QStringLiteral("-o"), out});
        tool("wavpack lossy.wv", "wavpack",
             {QStringLiteral("-q"), QStringLiteral("-b3"), in, QStringLiteral("-o"), out});
        // One-bit audio bare, and packed by WavPack from the DSDIFF file.
        const DsdTone dsd = dsdTone(0.5, 1000, 1500);
        write("dsd.dsf", dsfBytes(dsd));
        write("dsd.dff", dsdiffBytes(dsd));
        // WavPack packs the DSDIFF fixture already on disk, so its decoding can be compared with
        // that file's.
        runTool(QStringLiteral("wavpack"),
                {QStringLiteral("-q"), file("dsd.dff"), QStringLiteral("-o"), file("dsd.wv")});
        write("video.mp4",
              encodeWithTool(
                  chirp, 44100, QStringLiteral("ffmpeg"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                   QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("testsrc=size=64x48:rate=10:duration=2"), QStringLiteral("-i"),
                   QStringLiteral("IN"), QStringLiteral("-map"), QStringLiteral("0:v"),
                   QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-c:v"),
                   QStringLiteral("mpeg4"), c, QStringLiteral("aac"), QStringLiteral("OUT")},
                  QStringLiteral("mp4")));
        // Opus is encoded from 48 kHz audio.
        const auto chirp48 = chirpTone(2.0, 48000);
        for (const char* name : {"opus.webm", "opus.opus"}) {
            write(name, encodeWithTool(chirp48, 48000, QStringLiteral("ffmpeg"),
                                       ffmpegEncoding({c, QStringLiteral("libopus")}),
                                       QFileInfo(QString::fromUtf8(name)).suffix()));
        }
        write("vorbis.ogg", encodeWithTool(chirp, 44100, QStringLiteral("oggenc"),
                                           {QStringLiteral("-Q"), QStringLiteral("-o"),
                                            QStringLiteral("OUT"), QStringLiteral("IN")},
                                           QStringLiteral("ogg")));
        write("speex.spx", encodeWithTool(chirpTone(2.0, 16000), 16000, QStringLiteral("speexenc"),
                                          {QStringLiteral("--quiet"), QStringLiteral("IN"),
                                           QStringLiteral("OUT")},
                                          QStringLiteral("spx")));
        // The quiet flag and both file arguments go after the caller's options.
        const auto speex = [&](int rateHz, QStringList options) {
            options << QStringLiteral("--quiet") << QStringLiteral("IN") << QStringLiteral("OUT");
            return encodeWithTool(chirpTone(2.0, rateHz), rateHz, QStringLiteral("speexenc"),
                                  options, QStringLiteral("spx"));
        };
        write("speex 8 kHz.spx", speex(8000, {}));
        // Stereo only at 32 kHz, the ultra-wideband case.
        write("speex 32 kHz.spx", speex(32000, {QStringLiteral("--stereo")}));
        write("speex frames.spx", speex(16000, {QStringLiteral("--nframes"), QStringLiteral("4"),
                                                QStringLiteral("--vbr")}));
        write("musepack.mpc", encodeWithTool(chirp, 44100, QStringLiteral("mpcenc"),
                                             {QStringLiteral("--silent"), QStringLiteral("IN"),
                                              QStringLiteral("OUT")},
                                             QStringLiteral("mpc")));
        // A cut leaves part of the first frames in front as silence that the
        // stream header counts in its length.
        runTool(QStringLiteral("mpccut"),
                {QStringLiteral("-s"), QStringLiteral("1300"), QStringLiteral("-e"),
                 QStringLiteral("80000"), file("musepack.mpc"), file("musepack cut.mpc")});
        write("loud.wav", loudFloatWave());
        // The float WAV is encoded into Vorbis, keeping the values past full scale.
        runTool(QStringLiteral("oggenc"),
                {QStringLiteral("-Q"), QStringLiteral("-o"), file("loud.ogg"), file("loud.wav")});
        // ADTS AAC that turns from 44.1 kHz to 22.05 kHz: files joined.
        const auto adts = [&](int rateHz) {
            return encodeWithTool(chirp, 44100, QStringLiteral("ffmpeg"),
                                  ffmpegEncoding({c, QStringLiteral("aac"), QStringLiteral("-ar"),
                                                  QString::number(rateHz), QStringLiteral("-f"),
                                                  QStringLiteral("adts")}),
                                  QStringLiteral("aac"));
        };
        // Two ADTS streams joined as bytes: the second half is at 22.05 kHz.
        write("rate change.aac", adts(44100) + adts(22050));
        QByteArray damaged = readAll(file("vorbis.ogg"));
        // 200 bytes of noise over the middle of a valid Ogg file.
        damaged.replace(damaged.size() / 2, 200, noiseBytes(200));
        write("damaged.ogg", damaged);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    // A path in the suite's shared folder; the folder must exist, which SetUpTestSuite always
    // ensures.
    static QString file(const char* name) { return folder_->filePath(QString::fromUtf8(name)); }
    static void write(const char* name, const QByteArray& bytes) { writeAll(file(name), bytes); }

    void SetUp() override {
        if (!haveTools()) GTEST_SKIP() << "needs the tools of tools/install-deps.sh --test";
    }

    static QTemporaryDir* folder_;
};

QTemporaryDir* AudioFormats::folder_ = nullptr;

enum class Reference { Ffmpeg, Lame };

struct ReferenceRow {
    const char* name;
    const char* file;
    Reference reference;
    const char* referenceFile;  // what the reference decodes: the file itself or its twin
    int channels;
    // Counted in frames and multiplied by the channel count when it is used.
    std::size_t referenceSkip;  // samples a frame the reference leaves out at the start
    bool layerThree;
};

TEST_F(AudioFormats, EveryShapeDecodesAsTheIndependentDecodersDecodeIt) {
    const ReferenceRow rows[] = {
        {"lame's layer III, as ffmpeg decodes it", "tone.mp3", Reference::Ffmpeg, "tone.mp3", 2, 0,
         true},
        {"lame's layer III, as lame decodes it", "tone.mp3", Reference::Lame, "tone.mp3", 2, 0,
         true},
        // ffmpeg reads no free-format stream; lame does, and for layers I and
        // II ffmpeg decodes the same frames with their bitrate written in.
        {"free-format layer III", "free format.mp3", Reference::Lame, "free format.mp3", 2, 0,
         true},
        {"free-format layer II", "free format.mp2", Reference::Ffmpeg, "layer two.mp2", 2, 0,
         false},
        {"free-format layer I", "free format.mpa", Reference::Ffmpeg, "layer one.mp1", 2, 0, false},
        {"layer II", "layer two.mp2", Reference::Ffmpeg, "layer two.mp2", 2, 0, false},
        {"layer I", "layer one.mp1", Reference::Ffmpeg, "layer one.mp1", 2, 0, false},
        // ffmpeg refuses a file of one frame; lame drops its decoder delay.
        {"one frame before an ID3v1 tag", "one frame id3v1.mp3", Reference::Lame,
         "one frame id3v1.mp3", 2, kLameDecoderDelaySamples, true},
        {"one frame before an APE tag", "one frame ape.mp3", Reference::Lame, "one frame ape.mp3",
         2, kLameDecoderDelaySamples, true},
        {"one frame before Lyrics3 and ID3v1 tags", "one frame lyrics.mp3", Reference::Lame,
         "one frame lyrics.mp3", 2, kLameDecoderDelaySamples, true},
        // ffmpeg trims no RIFF-wrapped stream by its Info tag: the bare stream
        // is the reference there.
        {"RIFF WAVE layer III with an Info tag", "riff with info tag.wav", Reference::Ffmpeg,
         "tone.mp3", 2, 0, true},
        {"RIFF WAVE layer III without one, named .mp3", "riff without info tag.mp3",
         Reference::Ffmpeg, "riff without info tag.mp3", 2, 0, true},
        {"RIFF WAVE layer II", "riff layer two.wav", Reference::Ffmpeg, "riff layer two.wav", 2, 0,
         false},
        {"mono, then stereo, in the first frame's mono", "mono then stereo.mp3", Reference::Ffmpeg,
         "mono then stereo.mp3", 1, 0, true},
        {"a VBRI frame, skipped as an Info frame is", "vbri.mp3", Reference::Ffmpeg, "vbri.mp3", 2,
         0, true},
        {"cut short, its delay trimmed though its LAME tag counts more frames", "cut short.mp3",
         Reference::Ffmpeg, "cut short.mp3", 2, 0, true},
        // ffmpeg misses the Info tag behind padding: the bare stream is the reference.
        {"a few frames behind a tag and its uncounted padding", "short behind a tag.mp3",
         Reference::Ffmpeg, "short.mp3", 2, 0, true},
    };
    for (const ReferenceRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Decoded by the program under test, with its messages kept to explain a failed
        // conversion.
        const ProgramDecoding ours = decodeWithTheProgram(file(row.file));
        ASSERT_TRUE(ours.converted) << ours.messages.join(u'\n').toStdString();
        EXPECT_EQ(ours.channelType, kChannelTypeMpeg);
        EXPECT_EQ(ours.channels, row.channels);
        const QString referenceFile = file(row.referenceFile);
        const auto reference = row.reference == Reference::Ffmpeg
                                   ? decodeWithFfmpeg(referenceFile, row.channels)
                                   : decodeWithLame(referenceFile);
        ASSERT_TRUE(reference);
        // For a one-frame file in stereo, 529 × 2 = 1058 samples at the start are left out of the
        // comparison.
        const std::size_t skip = row.referenceSkip * static_cast<std::size_t>(row.channels);
        EXPECT_GE(psnrDb(ours.samples, *reference, skip), kConformancePsnrDb);
        if (row.layerThree) {
            EXPECT_GE(ours.samples.size(), reference->size());
            EXPECT_LE(ours.samples.size(),
                      reference->size() + 2 * kLayerThreeFrameSamples * row.channels);
        } else {
            EXPECT_EQ(ours.samples.size(), reference->size());
        }
    }
}

TEST_F(AudioFormats, AStreamThatTurnsMonoKeepsItsStereoLayoutWithTheMonoPartOnBothSides) {
    const ProgramDecoding ours = decodeWithTheProgram(file("stereo then mono.mp3"));
    ASSERT_TRUE(ours.converted);
    ASSERT_EQ(ours.channels, 2);
    EXPECT_NEAR(ours.seconds(), 2.0, 0.1);
    // The stereo part as ffmpeg decodes it; ffmpeg turns the mono part to
    // stereo 3 dB quieter, which is a choice, not a reference.
    const auto reference = decodeWithFfmpeg(file("stereo then mono.mp3"), 2);
    ASSERT_TRUE(reference);
    // The stereo half is 1 s: 44100 frames of 2 samples.
    const std::size_t stereoPart = 44100 * 2;
    const std::vector<std::int16_t> oursFirst(ours.samples.begin(),
                                              ours.samples.begin() + stereoPart);
    const std::vector<std::int16_t> referenceFirst(reference->begin(),
                                                   reference->begin() + stereoPart);
    EXPECT_GE(psnrDb(oursFirst, referenceFirst), kConformancePsnrDb);
    // 20000 samples are left off at each end so that the frequency count stays clear of the start
    // and of the turn to mono.
    const std::vector<std::int16_t> stereoMiddle(oursFirst.begin() + 20000,
                                                 oursFirst.end() - 20000);
    EXPECT_NEAR(zeroCrossingFrequency(stereoMiddle, 2, 1, 44100), 660.0, 10.0);
    // The last 44100 samples of the stereo output, half a second of the mono part, without its
    // final 4000 samples.
    const std::vector<std::int16_t> monoPart(ours.samples.end() - 44100, ours.samples.end() - 4000);
    for (std::size_t i = 0; i + 1 < monoPart.size(); i += 2) {
        ASSERT_EQ(monoPart[i], monoPart[i + 1]) << "at sample " << i;
    }
    EXPECT_NEAR(zeroCrossingFrequency(monoPart, 2, 0, 44100), 440.0, 10.0);
    // The peak stays below 0.55 × 32767, about 18022.
    EXPECT_LE(*std::max_element(ours.samples.begin(), ours.samples.end()), 0.55 * 32767);
}

TEST_F(AudioFormats, AModuleWhoseSamplesLookLikeFramesDecodesAsTheModuleForItsWholeLength) {
    const QByteArray bytes = readAll(file("frames in its samples.669"));
    // A stream without a buffer drops libopenmpt's log output.
    std::ostream silent(nullptr);
    const double moduleSeconds =
        openmpt::module(bytes.constData(), static_cast<std::size_t>(bytes.size()), silent)
            .get_duration_seconds();
    // Longer than 3 s, so that the length check below tells the module from a short decoding of
    // its look-alike frames.
    ASSERT_GT(moduleSeconds, 3.0);
    const ProgramDecoding ours = decodeWithTheProgram(file("frames in its samples.669"));
    ASSERT_TRUE(ours.converted);
    EXPECT_EQ(ours.channelType, kChannelTypeModule);
    EXPECT_EQ(ours.sampleRateHz, 44100);
    EXPECT_NEAR(ours.seconds(), moduleSeconds, 0.1);
}

// A file as `duetwave-mix decode` turns it into a WAV file.
struct ToolDecoding {
    ToolRun run;
    std::vector<std::int16_t> samples;
};

ToolDecoding decodeWithDuetwaveMix(const QString& path) {
    // The scratch folder is removed on return, so the samples are read out before that.
    const QTemporaryDir scratch;
    const QString wave = scratch.filePath(QStringLiteral("decoded.wav"));
    QProcess tool;
    tool.start(programDir() + QStringLiteral("/duetwave-mix"),
               {QStringLiteral("decode"), QStringLiteral("--quiet"), path, wave});
    ToolDecoding decoding{finish(tool), {}};
    // Samples are read only after a clean exit; otherwise they stay empty and the exit code and
    // standard error explain why.
    if (decoding.run.exitCode == 0) decoding.samples = waveSamples(wave);
    return decoding;
}

enum class Independent {
    Original,
    Faad,
    FaadOfTheAudioTrack,
    Oggdec,
    Opusdec,
    Speexdec,
    Mpcdec,
    Flac,
    Wvunpack,
    Ffmpeg
};

struct FormatRow {
    const char* name;
    const char* file;
    Independent reference;
    double minPsnrDb;
    // Frames ours holds that the reference leaves out, at the start and in all.
    std::size_t extraFramesAtStart = 0;
    std::size_t extraFrames = 0;
};

std::optional<std::vector<std::int16_t>> independentDecoding(const FormatRow& row,
                                                             const QString& path) {
    const QString out = QStringLiteral("OUT");
    switch (row.reference) {
        case Independent::Original:
            // For the lossless formats the encoded chirp itself is the reference.
            return chirpTone(2.0, 44100);
        case Independent::Faad:
            return decodeWithWaveTool(QStringLiteral("faad"),
                                      {QStringLiteral("-q"), QStringLiteral("-o"), out, path});
        case Independent::FaadOfTheAudioTrack: {
            // faad reads no MP4 with a video track: the audio track, copied.
            const QTemporaryDir scratch;
            const QString track = scratch.filePath(QStringLiteral("track.m4a"));
            if (!runTool(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                          QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-c"),
                          QStringLiteral("copy"), track})) {
                return std::nullopt;
            }
            return decodeWithWaveTool(QStringLiteral("faad"),
                                      {QStringLiteral("-q"), QStringLiteral("-o"), out, track});
        }
        case Independent::Oggdec:
            return decodeWithWaveTool(QStringLiteral("oggdec"),
                                      {QStringLiteral("-Q"), QStringLiteral("-o"), out, path});
        case Independent::Opusdec:
            return decodeWithWaveTool(
                QStringLiteral("opusdec"),
                {QStringLiteral("--quiet"), QStringLiteral("--no-dither"), path, out});
        case Independent::Speexdec:
            return decodeWithWaveTool(QStringLiteral("speexdec"), {path, out});
        case Independent::Mpcdec:
            return decodeWithWaveTool(QStringLiteral("mpcdec"), {path, out});
        case Independent::Flac:
            return decodeWithWaveTool(QStringLiteral("flac"),
                                      {QStringLiteral("-d"), QStringLiteral("--silent"),
                                       QStringLiteral("-o"), out, path});
        case Independent::Wvunpack:
            return decodeWithWaveTool(QStringLiteral("wvunpack"),
                                      {QStringLiteral("-q"), path, QStringLiteral("-o"), out});
        case Independent::Ffmpeg:
            return decodeWithFfmpeg(path, 2);
    }
    // Every enumerator returns inside the switch; this covers a value outside them.
    return std::nullopt;
}

// An infinite PSNR allows no difference at all: the samples must be equal.
constexpr double kExact = std::numeric_limits<double>::infinity();

TEST_F(AudioFormats, EveryOtherFormatDecodesThroughDuetwaveMixAsItsReferenceDecodesIt) {
    const FormatRow rows[] = {
        {"AAC in M4A, ended by its edit list, as faad decodes it", "aac.m4a", Independent::Faad, 80,
         0},
        {"AAC in M4A with iTunes' gapless tag instead", "itunes.m4a", Independent::Faad, 80, 0},
        {"the AAC track of an MP4 video, behind the video track", "video.mp4",
         Independent::FaadOfTheAudioTrack, 80, 0},
        {"ALAC, losslessly", "alac.m4a", Independent::Original, kExact, 0},
        {"WavPack, losslessly", "wavpack.wv", Independent::Original, kExact, 0},
        {"TTA, losslessly", "tta.tta", Independent::Original, kExact, 0},
        {"FLAC in Ogg, losslessly", "flac in ogg.oga", Independent::Original, kExact, 0},
        {"Vorbis, as oggdec decodes it", "vorbis.ogg", Independent::Oggdec, 90, 0},
        {"Opus in Ogg, as opusdec decodes it", "opus.opus", Independent::Opusdec, 100, 0},
        {"Musepack, as mpcdec decodes it", "musepack.mpc", Independent::Mpcdec, 90, 0},
        {"Musepack cut at both ends", "musepack cut.mpc", Independent::Mpcdec, 90, 0},
        // No decoder of Debian's but FFmpeg reads these two.
        {"Opus in WebM, as the ffmpeg program decodes it", "opus.webm", Independent::Ffmpeg, 100,
         0},
        {"WMA, as the ffmpeg program decodes it", "wma.wma", Independent::Ffmpeg, kExact, 0},
        // Trimmed by the granule positions as speexdec trims it, in every band.
        {"Speex wideband, as speexdec decodes it", "speex.spx", Independent::Speexdec, kExact},
        {"Speex narrowband", "speex 8 kHz.spx", Independent::Speexdec, kExact},
        {"Speex ultra-wideband, in stereo", "speex 32 kHz.spx", Independent::Speexdec, kExact},
        {"Speex of four frames a packet, in VBR", "speex frames.spx", Independent::Speexdec,
         kExact},
        {"24-bit WAV by sox, to its 16 bits", "24 bit.wav", Independent::Original, kExact},
        {"AIFF by sox", "sox.aiff", Independent::Original, kExact},
        {"FLAC by flac, as flac decodes it", "flac.flac", Independent::Flac, kExact},
        {"WavPack by wavpack, as wvunpack decodes it", "wavpack lossless.wv", Independent::Wvunpack,
         kExact},
        {"lossy WavPack, as wvunpack decodes it", "wavpack lossy.wv", Independent::Wvunpack,
         kExact},
        {"FLAC in Matroska audio", "flac in matroska.mka", Independent::Original, kExact},
        // No tool of Debian's but FFmpeg turns one-bit audio into PCM.
        {"DSD in DSF, as the ffmpeg program decodes it", "dsd.dsf", Independent::Ffmpeg, 90},
        {"DSD in DSDIFF", "dsd.dff", Independent::Ffmpeg, 90},
        {"DSD in WavPack", "dsd.wv", Independent::Ffmpeg, 90},
    };
    for (const FormatRow& row : rows) {
        SCOPED_TRACE(row.name);
        const ToolDecoding ours = decodeWithDuetwaveMix(file(row.file));
        ASSERT_EQ(ours.run.exitCode, 0) << ours.run.standardError.toStdString();
        EXPECT_EQ(ours.run.standardError, QString()) << "no damage to tell of";
        const auto reference = independentDecoding(row, file(row.file));
        ASSERT_TRUE(reference);
        // Frames are stereo, so each extra frame counts two samples.
        const std::size_t extraSamples = 2 * row.extraFramesAtStart;
        EXPECT_GE(psnrDb(ours.samples, *reference, extraSamples), row.minPsnrDb);
        // faad ends AAC with the encoder's padding: the original length is the reference's.
        const std::size_t referenceSamples =
            row.reference == Independent::Faad || row.reference == Independent::FaadOfTheAudioTrack
                ? chirpTone(2.0, 44100).size()
                : reference->size();
        // Both counts are in samples, so each extra frame adds two.
        EXPECT_EQ(ours.samples.size(), referenceSamples + 2 * row.extraFrames);
    }
}

// Stereo samples averaged eight by eight: the tones without the noise that
// one-bit audio pushes above them.
std::vector<std::int16_t> averagedByEight(const std::vector<std::int16_t>& interleaved) {
    std::vector<std::int16_t> averaged;
    // Each step takes 16 samples, 8 stereo frames, and a remainder shorter than that is dropped.
    for (std::size_t at = 0; at + 16 <= interleaved.size(); at += 16) {
        for (std::size_t channel = 0; channel < 2; ++channel) {
            // An int holds any sum of eight 16-bit samples: at most 8 × 32768 = 262144 in size.
            int sum = 0;
            for (std::size_t frame = 0; frame < 8; ++frame)
                sum += interleaved[at + 2 * frame + channel];
            // For example, samples of 100 and 0 alternating in one channel give a sum of 400 over
            // eight frames and an average of 50.
            averaged.push_back(static_cast<std::int16_t>(sum / 8));
        }
    }
    return averaged;
}

TEST_F(AudioFormats, OneBitAudioDecodesToItsTonesAtAnEighthOfItsRateWhateverHoldsIt) {
    constexpr int kPcmRateHz = kDsd64RateHz / 8;
    std::vector<std::vector<std::int16_t>> decoded;
    for (const char* name : {"dsd.dsf", "dsd.dff", "dsd.wv"}) {
        SCOPED_TRACE(name);
        const ToolDecoding ours = decodeWithDuetwaveMix(file(name));
        ASSERT_EQ(ours.run.exitCode, 0) << ours.run.standardError.toStdString();
        EXPECT_EQ(ours.samples.size(), std::size_t{kPcmRateHz});  // half a second of stereo
        const auto tones = averagedByEight(ours.samples);
        // Averaging eight frames into one divides the rate by eight again.
        EXPECT_NEAR(zeroCrossingFrequency(tones, 2, 0, kPcmRateHz / 8), 1000.0, 10.0);
        EXPECT_NEAR(zeroCrossingFrequency(tones, 2, 1, kPcmRateHz / 8), 1500.0, 10.0);
        decoded.push_back(ours.samples);
    }
    // WavPack keeps every bit of the DSDIFF file it packed.
    ASSERT_EQ(decoded.size(), 3u);
    // The DSDIFF file and the WavPack file packed from it must decode to the same samples.
    EXPECT_TRUE(decoded[1] == decoded[2]);
}

TEST_F(AudioFormats, ALoudVorbisFileClipsAtFullScaleWithEverySampleKeepingItsSign) {
    const ToolDecoding ours = decodeWithDuetwaveMix(file("loud.ogg"));
    ASSERT_EQ(ours.run.exitCode, 0) << ours.run.standardError.toStdString();
    // FFmpeg's own float decoder shows where the signal passes full scale.
    const auto floats =
        runTool(QStringLiteral("ffmpeg"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-c:a"),
                 QStringLiteral("vorbis"), QStringLiteral("-i"), file("loud.ogg"),
                 QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-")});
    ASSERT_TRUE(floats);
    // The raw little-endian floats are counted as whole floats and copied, so no unaligned read of
    // the byte array is needed.
    std::vector<float> reference(static_cast<std::size_t>(floats->size()) / sizeof(float));
    std::memcpy(reference.data(), floats->constData(), reference.size() * sizeof(float));
    int pastFullScale = 0;
    for (std::size_t i = 0; i < std::min(reference.size(), ours.samples.size()); ++i) {
        // Only samples past full scale, with a small margin against rounding, are checked; the
        // rest may differ.
        if (std::abs(reference[i]) < 1.001f) continue;
        ++pastFullScale;
        ASSERT_EQ(ours.samples[i], reference[i] > 0 ? 32767 : -32768) << "at sample " << i;
    }
    // Without many clipped samples this test would prove little.
    EXPECT_GT(pastFullScale, 10000);
}

// Audio that breaks off inside the file decodes up to the break and on past
// it where decoding can follow, as players do; the terminal says where the
// first skip came, and the WAV file is written.
TEST_F(AudioFormats, AudioThatBreaksOffInsideTheFileDecodesAroundTheBreakAndSaysWhere) {
    struct Row {
        const char* name;
        const char* file;
        double skippedAtSeconds;
        double decodedSeconds;
    };
    const Row rows[] = {
        // The part at another rate is none the stream can deliver.
        {"an AAC stream that changes its rate midway", "rate change.aac", 2.0, 2.0},
        // FFmpeg's Ogg demuxer finds no page again after the overwritten one,
        // as in FFmpeg's own decoding of it: the stream ends there.
        {"Ogg Vorbis whose middle pages are overwritten", "damaged.ogg", 0.8, 0.8},
    };
    LocalFiles files;
    // The decoding layer is made once and shared by every row.
    const auto library = testing::readyDecodingLayer(files);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ToolDecoding viaTool = decodeWithDuetwaveMix(file(row.file));
        ASSERT_EQ(viaTool.run.exitCode, 0) << viaTool.run.standardError.toStdString();
        // Only the start of the message is fixed; the time it gives comes after.
        EXPECT_TRUE(viaTool.run.standardError.startsWith(
            QStringLiteral("duetwave-mix: %1: damaged audio skipped at ").arg(file(row.file))))
            << viaTool.run.standardError.toStdString();
        // Stereo samples at 44100 Hz: samples / 2 / 44100 gives seconds.
        EXPECT_NEAR(static_cast<double>(viaTool.samples.size()) / 2 / 44100, row.decodedSeconds,
                    0.1);

        const QTemporaryDir outputs;
        CountingEventPump pump;
        WaveConverter converter(*library, pump, files);
        // The conversion must not throw on damage; it goes on past the break and notes where the
        // skipped audio starts.
        ASSERT_NO_THROW(converter.ConvertMp3ToWave(file(row.file),
                                                   outputs.filePath(QStringLiteral("temp1.wav"))));
        // -1 when nothing was reported, which fails the check against every row.
        EXPECT_NEAR(converter.skippedDamageSeconds().value_or(-1), row.skippedAtSeconds, 0.15);
        // The library path and the command-line tool must give the same samples.
        EXPECT_EQ(testing::waveSamples(outputs.filePath(QStringLiteral("temp1.wav"))),
                  viaTool.samples);
    }
}

// The shapes to mix, each with how long it plays (0: as long as libopenmpt says).
struct MixRow {
    const char* file;
    double seconds;
};
const MixRow kMixRows[] = {
    {"free format.mp3", 1.0},
    {"free format.mp2", 1.0},
    {"free format.mpa", 1.0},
    {"one frame id3v1.mp3", 0.03},
    {"one frame ape.mp3", 0.03},
    {"one frame lyrics.mp3", 0.03},
    {"riff with info tag.wav", 1.0},
    {"riff without info tag.mp3", 1.0},
    {"riff layer two.wav", 1.0},
    {"frames in its samples.669", 0},
    {"aac.m4a", 2.0},
    {"itunes.m4a", 2.0},
    {"video.mp4", 2.0},
    {"alac.m4a", 2.0},
    {"wavpack.wv", 2.0},
    {"tta.tta", 2.0},
    {"flac in ogg.oga", 2.0},
    {"vorbis.ogg", 2.0},
    {"opus.opus", 2.0},
    {"opus.webm", 2.0},
    {"wma.wma", 2.0},
    {"speex.spx", 2.0},
    {"musepack.mpc", 2.0},
};

double expectedSeconds(const MixRow& row, const QString& path) {
    // A positive length is given in the row; 0 asks libopenmpt for the module's own length.
    if (row.seconds > 0) return row.seconds;
    const QByteArray bytes = readAll(path);
    std::ostream silent(nullptr);
    return openmpt::module(bytes.constData(), static_cast<std::size_t>(bytes.size()), silent)
        .get_duration_seconds();
}

TEST_F(AudioFormats, EachShapeMixesWithAToneThroughDuetwaveMix) {
    // temporaryBase becomes the tool's TMPDIR, so anything it leaves behind shows up in that
    // folder.
    const QTemporaryDir outputs, temporaryBase;
    for (const MixRow& row : kMixRows) {
        SCOPED_TRACE(row.file);
        // A quarter-second tone, so the shape sets the length unless it is shorter.
        const QString blip = outputs.filePath(QStringLiteral("blip.mp3"));
        writeMp3Tone(blip, 0.25, 44100, 2, 660);
        const QString mix = outputs.filePath(QStringLiteral("mix.mp3"));
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temporaryBase.path());
        tool.setProcessEnvironment(environment);
        // The tool is located through DUETWAVE_PROGRAM_DIR from the environment.
        tool.start(qEnvironmentVariable("DUETWAVE_PROGRAM_DIR") + QStringLiteral("/duetwave-mix"),
                   {file(row.file), blip, mix});
        // Two minutes for each mix before the test gives up.
        ASSERT_TRUE(tool.waitForFinished(120000));
        const QString said = QString::fromLocal8Bit(tool.readAllStandardError());
        EXPECT_EQ(tool.exitCode(), 0) << said.toStdString();
        // A clean mix prints nothing to standard error.
        EXPECT_TRUE(said.isEmpty()) << said.toStdString();
        // The 0.25 s tone sets the length when the shape is shorter, as for the one-frame files.
        const double seconds = std::max(expectedSeconds(row, file(row.file)), 0.25);
        // lame's gapless decoding of the mix adds at most a frame's worth.
        EXPECT_NEAR(decodeWithTheProgram(mix).seconds(), seconds, 0.05);
        // The tool leaves nothing behind in its temporary folder.
        EXPECT_TRUE(QDir(temporaryBase.path())
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                        .isEmpty());
        QFile::remove(mix);
    }
}

TEST_F(AudioFormats, EachShapeMixesWithAToneThroughTheWindowsJob) {
    const QTemporaryDir outputs, programFolder, temporaryBase;
    LocalFiles files;
    const auto library = testing::readyDecodingLayer(files);
    for (const MixRow& row : kMixRows) {
        SCOPED_TRACE(row.file);
        // The shape second, so that the first input sets nothing it relies on.
        const QString blip = outputs.filePath(QStringLiteral("blip.mp3"));
        writeMp3Tone(blip, 0.25, 44100, 2, 660);
        const QString mix = outputs.filePath(QStringLiteral("mix.mp3"));
        // The tone is the first input and the shape the second.
        FakeJobWindow window(blip, file(row.file));
        ScriptedFileDialog dialog;
        dialog.answers << mix;
        RecordingProgress progress;
        RecordingMessageSink messages;
        CountingEventPump pump;
        FakeClock clock;
        // Each reading of the fake clock moves it a quarter second.
        clock.stepPerReading = 0.25;
        WaveConverter converter(*library, pump, files);
        MixingJob job(JobServices{window, dialog, progress, messages, pump, clock, converter, files,
                                  QStringLiteral("job"), programFolder.path(), temporaryBase.path(),
                                  0});
        // The messages are printed when the job fails, to show why.
        ASSERT_EQ(job.run(), JobOutcome::Done) << messages.texts().join(u'\n').toStdString();
        EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("Done.")});
        const double seconds = std::max(expectedSeconds(row, file(row.file)), 0.25);
        EXPECT_NEAR(decodeWithTheProgram(mix).seconds(), seconds, 0.05);
        // The job's work folder is removed once the job is done.
        EXPECT_FALSE(QFileInfo::exists(job.lastWorkFolder()));
        QFile::remove(mix);
    }
}

}  // namespace
}  // namespace duetwave
