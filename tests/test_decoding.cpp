// The decoding layer and the conversion of audio files into the program's WAV
// files: strict recognition of MPEG audio, real decoding of files the tests
// make, the header fields, the sizes, and every way a conversion can fail.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <span>

#include "core/decode/bass.h"
#include "core/decode/decodestage.h"
#include "core/decode/mp3towave.h"
#include "core/decoders/decoder.h"
#include "core/decoders/mpegprobe.h"
#include "core/decoders/mpegwave.h"
#include "core/floor/failure.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/failingfiles.h"
#include "tests/support/fakes.h"
#include "tests/support/forwardingaudio.h"
#include "tests/support/mpegfixtures.h"
#include "tests/support/mpegshapes.h"

namespace duetwave {
namespace {

using testing::CountingEventPump;
using testing::openHandleCount;
using testing::readAll;
using testing::readWaveFacts;
using testing::RecordingMessageSink;
using testing::sineTone;
using testing::WaveFacts;
using testing::writeAll;
using testing::writeMp3Tone;
using testing::writeSoundFile;
using testing::zeroCrossingFrequency;

constexpr DWORD kFailed = static_cast<DWORD>(-1);

// MPEG-1 layer III frames of 128 kbps, 44.1 kHz (417 bytes) or 48 kHz (384
// bytes), each with a payload of its own, or all alike.
QByteArray mpegFrames(int count, bool at48kHz = false, bool alike = false) {
    // All frames share these four header bytes, so each announces the same rate and length: 417 is
    // 144 × 128000 / 44100 rounded down, and 384 is 144 × 128000 / 48000.
    const char header[] = {'\xFF', '\xFB', at48kHz ? '\x94' : '\x90', '\x44'};
    QByteArray frames;
    for (int i = 0; i < count; ++i) {
        // The zero-filled frame has its full announced length, so the next header starts exactly
        // where the previous frame's length points.
        QByteArray frame(at48kHz ? 384 : 417, '\0');
        frame.replace(0, 4, QByteArray(header, 4));
        // Byte 40 gives each frame its own payload (1, 2, 3, …). With alike set, every frame is
        // byte-for-byte the same, which the junk tests use to show that copies of one frame are no
        // evidence.
        frame[40] = static_cast<char>(alike ? 1 : i + 1);
        frames += frame;
    }
    return frames;
}

// Builds an ID3v2 tag of version 3. Its ten-byte header stores the body size in four seven-bit
// bytes, most significant first, and bodyBytes zeros follow, so the tag is 10 + bodyBytes long.
// For 5000 the size bytes are 0, 0, 39, 8, since 39 × 128 + 8 = 5000.
QByteArray id3Tag(int bodyBytes) {
    QByteArray tag("ID3\x03\x00\x00", 6);
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.append(static_cast<char>((bodyBytes >> shift) & 0x7F));
    return tag + QByteArray(bodyBytes, '\0');
}

const QByteArray kText("Dear diary, today I renamed a letter to song.mp3.\n");
// Forty repeats of one eight-byte group follow the picture header, a periodic pattern that the
// probe and the layer must still refuse.
const QByteArray kPng =
    QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000010000000100806000000") +
    QByteArray::fromHex("ffd8fffb9044ffe3").repeated(40);

// Reads of the bytes, as the probes read a file.
ReadAt readerOf(const QByteArray& bytes) {
    // The lambda captures the array by reference, so it is valid only while the array lives; every
    // caller here keeps it alive through the probe call. It returns the count copied: 0 at or past
    // the end, otherwise the request clipped to what remains. A 10-byte read at offset 95 of 100
    // bytes copies 5.
    return [&bytes](std::int64_t offsetBytes, std::span<std::uint8_t> into) -> std::size_t {
        if (offsetBytes >= bytes.size()) return 0;
        const auto count = std::min<std::size_t>(
            into.size(), static_cast<std::size_t>(bytes.size() - offsetBytes));
        std::memcpy(into.data(), bytes.constData() + offsetBytes, count);
        return count;
    };
}

std::optional<MpegAudioStart> probe(const QByteArray& bytes) {
    // The probe gets the total size as well, because whether a run of frames reaches the end of
    // the file decides several of its cases.
    return findMpegAudio(readerOf(bytes), bytes.size());
}

// The bytes a fresh layer delivers for a file, as its final position says.
QWORD finalPositionOf(const QString& path) {
    // The layer here is its own, so the position read below does not depend on the converter's
    // channel, which a test compares it with.
    LocalFiles files;
    const auto layer = testing::readyDecodingLayer(files);
    const DWORD handle =
        layer->BASS_StreamCreateFile(0, path.utf16(), 0, 0, BASS_STREAM_DECODE | BASS_UNICODE);
    std::vector<char> block(kDecodeBlockBytes);
    // Reads continue, counts ignored, until the channel stops being active, so the final byte
    // position is the total the layer decodes from the file.
    while (layer->BASS_ChannelIsActive(handle))
        layer->BASS_ChannelGetData(handle, block.data(), kDecodeBlockBytes);
    return layer->BASS_ChannelGetPosition(handle, BASS_POS_BYTE);
}

TEST(MpegProbe, FindsTheFirstFrameBehindId3TagsAndJunk) {
    // The lead-in is 5010 + 30 + 300 = 5340 bytes: two tags back to back, then filler. The first
    // frame starts at 5340, and five frames end at 5340 + 5 × 417 = 7425.
    const QByteArray leading = id3Tag(5000) + id3Tag(20) + QByteArray(300, '\x55');
    const auto start = probe(leading + mpegFrames(5));
    ASSERT_TRUE(start);
    EXPECT_EQ(start->offsetBytes, leading.size());
    EXPECT_EQ(start->endBytes, leading.size() + 5 * 417);
    EXPECT_EQ(start->firstFrame.sampleRateHz, 44100);
}

// An ID3v2 tag of one text frame and a picture frame, whose header stores
// headerBodyBytes as the tag's size (coded in seven bits, or plain as some
// taggers wrote it); version 4 frames with plain sizes where framesPlain.
QByteArray taggedPicture(int version, int headerBodyBytes, bool headerPlain, bool framesPlain) {
    // Writes one ID3v2 frame: a four-character id, four size bytes, two zero flag bytes, then the
    // body. Version 4 codes the size seven bits per byte, with shifts 21, 14, 7 and 0 coming from
    // shift / 8 × 7. Other versions, and version 4 with framesPlain, use plain big-endian bytes.
    const auto frame = [&](const char* id, const QByteArray& body) {
        QByteArray bytes(id, 4);
        const auto size = static_cast<std::uint32_t>(body.size());
        for (int shift = 24; shift >= 0; shift -= 8) {
            const bool sevenBits = version == 4 && !framesPlain;
            const std::uint32_t value =
                sevenBits ? (size >> (shift / 8 * 7)) & 0x7F : size >> shift;
            bytes.append(static_cast<char>(value & 0xFF));
        }
        return bytes + QByteArray(2, '\0') + body;
    };
    // Picture data is full of bytes that look like frame headers.
    const QByteArray picture = QByteArray::fromHex("ffd8ffe0ffe3fffb9044").repeated(20000);
    const QByteArray frames = frame("TIT2", QByteArray("\0Diary", 6)) +
                              frame("APIC", QByteArray("\0image/jpeg\0\3\0", 15) + picture);
    QByteArray header("ID3", 3);
    header.append(static_cast<char>(version)).append('\0').append('\0');
    // The size is either plain big-endian bytes or seven bits per byte. In the second form the
    // shift comes before the mask, since >> binds tighter than &.
    for (int shift = 3; shift >= 0; --shift) {
        const int value =
            headerPlain ? headerBodyBytes >> (8 * shift) : headerBodyBytes >> (7 * shift) & 0x7F;
        header.append(static_cast<char>(value & 0xFF));
    }
    return header + frames;
}

TEST(MpegProbe, FindsTheFramesBehindAnId3TagWhoseHeaderMiscountsIt) {
    const QByteArray audio = mpegFrames(20);
    // The true body is everything after the ten-byte header: (10 + 6) + (10 + 15 + 200000) =
    // 200041 bytes.
    const int bodyBytes = static_cast<int>(taggedPicture(3, 0, false, false).size()) - 10;
    const struct {
        const char* name;
        QByteArray tag;
    } cases[] = {
        {"the picture left out of the size", taggedPicture(3, 20, false, false)},
        {"the size not coded in seven bits", taggedPicture(3, bodyBytes, true, false)},
        {"version 4 frames with plain sizes", taggedPicture(4, 30, false, true)},
        {"version 4, all as it should be", taggedPicture(4, bodyBytes, false, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sixty-four zero bytes follow each tag as padding. The probe must count them with the
        // tag, so behindJunk stays false and the first frame lies at the tag's size + 64.
        const auto start = probe(c.tag + QByteArray(64, '\0') + audio);
        ASSERT_TRUE(start);
        EXPECT_EQ(start->offsetBytes, c.tag.size() + 64);
        EXPECT_FALSE(start->behindJunk);
    }
    // A header that counts more than the frames hold is believed, as by
    // players: what it covers is the tag's.
    const QByteArray overcounted = taggedPicture(3, bodyBytes + 417 * 2, false, false);
    const auto start = probe(overcounted + audio);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->offsetBytes, overcounted.size() + 417 * 2);
}

// The filler is 800 bytes: an eight-byte group repeated 100 times, placed around frames as
// non-audio data.
const QByteArray kNoise = QByteArray::fromHex("a1b2c3d4e5f60718").repeated(100);

TEST(MpegProbe, RightBehindTheTagsThreeFramesOrFewerThatEndTheAudioConfirmAStream) {
    // At the start of the file, three whole frames are enough even with noise after them. Two
    // frames are enough only when nothing but their end follows.
    EXPECT_TRUE(probe(mpegFrames(3) + kNoise));
    EXPECT_TRUE(probe(mpegFrames(2)));
    EXPECT_FALSE(probe(mpegFrames(2) + kNoise));
    // A 48 kHz frame between two 44.1 kHz frames breaks the run, so not even the first frame is
    // confirmed.
    EXPECT_FALSE(probe(mpegFrames(1) + mpegFrames(1, true) + mpegFrames(1)));
    // A file cut short inside its last frame ends in part of a frame or of a header.
    EXPECT_TRUE(probe(mpegFrames(1) + mpegFrames(1).left(100)));
    // A single trailing 0xFF, the first byte of a header, passes as a cut frame. Two bytes of
    // noise after two frames do not, and a lone partial frame proves nothing.
    EXPECT_TRUE(probe(mpegFrames(2) + mpegFrames(1).left(1)));
    EXPECT_FALSE(probe(mpegFrames(1).left(100)));
    EXPECT_FALSE(probe(mpegFrames(2) + kNoise.left(2)));
}

TEST(MpegProbe, OneFrameBeforeTrailingTagsIsAStreamThatEndsWhereTheTagsBegin) {
    const std::vector<std::pair<const char*, QByteArray>> rows{
        {"ID3v1", testing::id3v1Tag()},
        {"APEv2 with a header", testing::apeTag(true)},
        {"APE with a footer only", testing::apeTag(false)},
        {"APE and ID3v1", testing::apeTag(true) + testing::id3v1Tag()},
        {"Lyrics3 and ID3v1", testing::lyrics3v2Tag() + testing::id3v1Tag()},
        {"ID3v2 with a footer", QByteArray("ID3\x04\x00\x10\x00\x00\x00\x05", 10) +
                                    QByteArray(5, 'x') +
                                    QByteArray("3DI\x04\x00\x10\x00\x00\x00\x05", 10)}};
    for (const auto& [name, tag] : rows) {
        // Each trailing tag follows a single frame that sits behind a 110-byte ID3v2 tag. The
        // audio must be exactly that frame, from 110 to 110 + 417 = 527, with the tag left outside
        // endBytes.
        const auto audio = probe(id3Tag(100) + mpegFrames(1) + tag);
        ASSERT_TRUE(audio) << name;
        EXPECT_EQ(audio->offsetBytes, id3Tag(100).size()) << name;
        EXPECT_EQ(audio->endBytes, id3Tag(100).size() + 417) << name;
    }
    // Without its first byte the APE tag is not recognised, so unknown bytes follow the lone frame
    // and it is refused.
    EXPECT_FALSE(probe(mpegFrames(1) + testing::apeTag(true).mid(1))) << "a tag cut at its start";
}

TEST(MpegProbe, BehindJunkSixteenFramesOrARunToTheEndConfirmAStreamButCopiesOfOneFrameDoNot) {
    // Behind junk, three frames with junk after them are refused. Four frames running to the end
    // with the last cut by 100 bytes are accepted, but three frames cut the same way are not.
    EXPECT_FALSE(probe(kNoise + mpegFrames(3) + kNoise));
    EXPECT_TRUE(probe(kNoise + mpegFrames(4).chopped(100)));
    EXPECT_FALSE(probe(kNoise + mpegFrames(3).chopped(100)));
    // With junk on both sides, sixteen frames is the smallest run accepted.
    EXPECT_FALSE(probe(kNoise + mpegFrames(15) + kNoise));
    EXPECT_TRUE(probe(kNoise + mpegFrames(16) + kNoise));
    // Three whole frames suffice when they reach the file's end or a trailing ID3v1 tag. Two do
    // not.
    EXPECT_TRUE(probe(kNoise + mpegFrames(3)));
    EXPECT_TRUE(probe(kNoise + mpegFrames(3) + testing::id3v1Tag()));
    EXPECT_FALSE(probe(kNoise + mpegFrames(2)));
    // Frames that are all the same are refused, however many there are.
    EXPECT_FALSE(probe(kNoise + mpegFrames(40, false, true) + kNoise));
    EXPECT_FALSE(probe(kNoise + mpegFrames(5, false, true)));
}

TEST(MpegProbe, FreeFormatFramesTakeTheirLengthFromTheNextHeader) {
    // Layer I at 48 kHz in 200-byte frames: 250 kbps, which no table holds.
    const QByteArray free = testing::layerOneFrames(20, 48000, 2, 440, 0, 200);
    const auto audio = probe(free);
    ASSERT_TRUE(audio);
    EXPECT_TRUE(audio->firstFrame.freeFormat);
    EXPECT_EQ(audio->firstFrame.layer, 1);
    // endBytes covers all twenty frames. Each frame's length comes from the distance to the next
    // header, since the header's bitrate gives none.
    EXPECT_EQ(audio->endBytes, free.size());
    // Behind junk, frames whose length comes from the data prove nothing:
    // an Impulse Tracker module's tables chain like them.
    EXPECT_FALSE(probe(kNoise + free + kNoise));
    QByteArray tables;
    // Twenty blocks of 554 bytes, each starting with the same four bytes, chain at a fixed
    // distance as free-format frames would.
    for (char entry = 0; entry < 20; ++entry)
        tables += QByteArray::fromHex("ffff0000") + QByteArray(550, entry);
    EXPECT_FALSE(probe(kNoise + tables));
    // No next header: the length of a lone free-format frame cannot be known.
    EXPECT_FALSE(probe(free.left(200) + testing::id3v1Tag()));
    // A pattern that repeats closer than a layer I frame's allocation can be,
    // and one that repeats with a frame's length.
    EXPECT_FALSE(probe(QByteArray::fromHex("ffff0400").leftJustified(12, '\0').repeated(50)));
    EXPECT_FALSE(probe(QByteArray::fromHex("ffff0400").leftJustified(40, '\0').repeated(50)));
}

TEST(MpegProbe, RefusesTextPicturesTagsModulesAndOtherContainers) {
    EXPECT_FALSE(probe(QByteArray()));
    EXPECT_FALSE(probe(kText.repeated(50)));
    EXPECT_FALSE(probe(kPng));
    EXPECT_FALSE(probe(id3Tag(400)));
    EXPECT_FALSE(probe(testing::tinyModule()));
    // Frames inside a RIFF WAVE file belong to the WAVE payload path, so the plain probe refuses
    // the file even though whole frames follow the header.
    EXPECT_FALSE(probe(QByteArray("RIFF\x10\0\0\0WAVE", 12) + mpegFrames(5)));
    // The 669 modules carry sample data shaped like frames, with periods varied or alike and with
    // 40 alike frames; none of them may pass for a stream.
    for (const bool periodsAlike : {false, true}) {
        EXPECT_FALSE(
            probe(testing::composer669Module(testing::pulseWaveLikeFrames(8, periodsAlike))));
        EXPECT_FALSE(probe(testing::composer669Module(testing::pulseWaveLikeFrames(40, true))));
    }
}

TEST(MpegWavePayload, IsTheDataChunkOfAWaveFileWhoseFormatIsMpeg) {
    const QByteArray frames = mpegFrames(5);
    // Both MPEG format tags lead to the same payload search.
    for (const int tag : {kWaveFormatMpegLayer3, kWaveFormatMpeg}) {
        const QByteArray wave = testing::mpegInRiffWave(frames, tag, 44100, 2);
        const auto payload = findMpegWavePayload(readerOf(wave), wave.size());
        ASSERT_TRUE(payload) << tag;
        EXPECT_EQ(payload->formatTag, tag);
        // Five 417-byte frames make an odd 2085-byte chunk, so a pad byte ends the file and the
        // payload starts at the file size − 2085 − 1.
        EXPECT_EQ(payload->offsetBytes, wave.size() - frames.size() - 1);  // the pad byte
        EXPECT_EQ(payload->lengthBytes, frames.size());
        // A writer that never came back to fill in the size: up to the end.
        QByteArray unsized = wave;
        // The four bytes just before the payload are the data chunk's size. Setting them to all
        // ones makes the payload run to the file's end, which takes in the pad byte: 2086 bytes.
        unsized.replace(payload->offsetBytes - 4, 4, QByteArray(4, '\xFF'));
        EXPECT_EQ(findMpegWavePayload(readerOf(unsized), unsized.size())->lengthBytes,
                  frames.size() + 1);
    }
    // The extensible format chunk names MPEG in its subformat.
    const QByteArray extensible =
        QByteArray("RIFF\0\0\0\0WAVE", 12) +
        QByteArray::fromHex(
            "666d742028000000feff020044ac0000803e0000010000001600000003000000"
            "5500000000001000800000aa00389b71") +
        QByteArray("data\x08\0\0\0", 8) + frames.left(8);
    // Only eight payload bytes, less than one frame, follow here. Recognition rests on the format
    // chunk and needs no whole frame.
    EXPECT_TRUE(findMpegWavePayload(readerOf(extensible), extensible.size()));

    const QByteArray pcm = testing::waveBytes(sineTone(0.01, 44100, 2, 440), 44100, 2);
    EXPECT_FALSE(findMpegWavePayload(readerOf(pcm), pcm.size()));
    // A data chunk placed before the format chunk is refused, even though a format chunk follows
    // it.
    const QByteArray dataFirst = QByteArray("RIFF\0\0\0\0WAVEdata\x04\0\0\0", 20) + frames.left(4) +
                                 testing::mpegInRiffWave(frames, 0x55, 44100, 2).mid(12);
    EXPECT_FALSE(findMpegWavePayload(readerOf(dataFirst), dataFirst.size()));
    // A RIFF WAVE header with no chunks at all has no payload.
    const QByteArray headerOnly("RIFF\x04\0\0\0WAVE", 12);
    EXPECT_FALSE(findMpegWavePayload(readerOf(headerOnly), headerOnly.size()));
}

TEST(DecodingLayer, ReportsVersion2_4AndOpensNothingBeforeInit) {
    QTemporaryDir dir;
    const QString mp3 = dir.filePath(QStringLiteral("a.mp3"));
    writeMp3Tone(mp3, 0.5, 44100, 2, 440);
    LocalFiles files;
    const auto layer = makeDecodingLayer(files);
    // The high word of the version is 0x0204, the 2.4 of the test's name.
    EXPECT_EQ(layer->BASS_GetVersion() >> 16, 0x0204u);
    // Before Init, both ways of opening a file fail with BASS_ERROR_INIT, and Free fails too.
    // SetConfig, however, is accepted.
    EXPECT_EQ(layer->BASS_StreamCreateFile(0, mp3.utf16(), 0, 0, BASS_STREAM_DECODE | BASS_UNICODE),
              0u);
    EXPECT_EQ(layer->BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_EQ(layer->BASS_MusicLoad(0, mp3.utf16(), 0, 0, BASS_MUSIC_DECODE | BASS_UNICODE, 0), 0u);
    EXPECT_EQ(layer->BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_FALSE(layer->BASS_Free());
    EXPECT_TRUE(layer->BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 0));
    ASSERT_TRUE(layer->BASS_Init(0, 44100, 0, nullptr, nullptr));
    // A second Init fails and reports BASS_ERROR_ALREADY.
    EXPECT_FALSE(layer->BASS_Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(layer->BASS_ErrorGetCode(), BASS_ERROR_ALREADY);

    const DWORD handle =
        layer->BASS_StreamCreateFile(0, mp3.utf16(), 0, 0, BASS_STREAM_DECODE | BASS_UNICODE);
    ASSERT_NE(handle, 0u);
    // Free ends the open channel as well. Its handle is then unknown, so the length query returns
    // all ones and BASS_ERROR_HANDLE.
    EXPECT_TRUE(layer->BASS_Free());
    EXPECT_EQ(layer->BASS_ChannelGetLength(handle, BASS_POS_BYTE), static_cast<QWORD>(-1));
    EXPECT_EQ(layer->BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST(DecodingLayer, DeliversWholeFramesUpToTheAnnouncedLengthThenEnds) {
    QTemporaryDir dir;
    const QString mp3 = dir.filePath(QStringLiteral("a.mp3"));
    writeMp3Tone(mp3, 1.0, 44100, 2, 440);
    LocalFiles files;
    const auto layer = testing::readyDecodingLayer(files);
    const DWORD handle =
        layer->BASS_StreamCreateFile(0, mp3.utf16(), 0, 0, BASS_STREAM_DECODE | BASS_UNICODE);
    ASSERT_NE(handle, 0u);
    std::vector<char> block(kDecodeBlockBytes);
    // The tone is 16-bit stereo, 4 bytes per sample frame, so a 7-byte request is cut down to the
    // 4 bytes of one whole frame.
    EXPECT_EQ(layer->BASS_ChannelGetData(handle, block.data(), 7), 4u);
    QWORD deliveredBytes = 4;
    // Blocks are read until the channel is no longer playing, and every count is added to the 4
    // bytes already taken.
    while (layer->BASS_ChannelIsActive(handle) == BASS_ACTIVE_PLAYING) {
        const DWORD got = layer->BASS_ChannelGetData(handle, block.data(), kDecodeBlockBytes);
        ASSERT_NE(got, kFailed);
        deliveredBytes += got;
    }
    EXPECT_EQ(layer->BASS_ChannelGetPosition(handle, BASS_POS_BYTE), deliveredBytes);
    // The length announced at opening equals exactly what was delivered.
    EXPECT_EQ(layer->BASS_ChannelGetLength(handle, BASS_POS_BYTE), deliveredBytes);
    // Past the end, a read fails with BASS_ERROR_ENDED instead of returning zero bytes.
    EXPECT_EQ(layer->BASS_ChannelGetData(handle, block.data(), kDecodeBlockBytes), kFailed);
    EXPECT_EQ(layer->BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    EXPECT_TRUE(layer->BASS_ChannelFree(handle));
    // A handle that has already been freed cannot be freed again.
    EXPECT_FALSE(layer->BASS_ChannelFree(handle));
}

TEST(DecodingLayer, TextPicturesTagsEmptyFilesAndModulesAreNoStreams) {
    QTemporaryDir dir;
    LocalFiles files;
    const auto layer = testing::readyDecodingLayer(files);
    // The last row keeps a WAVE header that declares layer III and a 417-byte data chunk, then
    // cuts the frame and its pad byte (418 bytes) and puts text in their place.
    const std::vector<std::pair<const char*, QByteArray>> rows{
        {"text.mp3", kText},
        {"picture.mp3", kPng},
        {"empty.mp3", QByteArray()},
        {"tagonly.mp3", id3Tag(4000)},
        {"tune.mod", testing::tinyModule()},
        {"frames in samples.669",
         testing::composer669Module(testing::pulseWaveLikeFrames(8, false))},
        // FFmpeg opens this one; not one frame decodes from it.
        {"silent.wav", testing::waveBytes({}, 44100, 2)},
        {"text declared as layer III.wav",
         testing::mpegInRiffWave(mpegFrames(1), kWaveFormatMpegLayer3, 44100, 2).chopped(418) +
             kText.repeated(20)}};
    for (const auto& [name, bytes] : rows) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        writeAll(path, bytes);
        EXPECT_EQ(
            layer->BASS_StreamCreateFile(0, path.utf16(), 0, 0, BASS_STREAM_DECODE | BASS_UNICODE),
            0u)
            << name;
        EXPECT_EQ(layer->BASS_ErrorGetCode(), BASS_ERROR_FILEFORM) << name;
        // Only the .mod and .669 files load through BASS_MusicLoad; every other row fails both
        // ways.
        const bool isModule = QString::fromLatin1(name).endsWith(QStringLiteral(".mod")) ||
                              QString::fromLatin1(name).endsWith(QStringLiteral(".669"));
        EXPECT_EQ(
            layer->BASS_MusicLoad(0, path.utf16(), 0, 0, BASS_MUSIC_DECODE | BASS_UNICODE, 0) != 0,
            isModule)
            << name;
    }
    // A file that does not exist fails with BASS_ERROR_FILEOPEN, not BASS_ERROR_FILEFORM.
    const QString missing = dir.filePath(QStringLiteral("missing.mp3"));
    EXPECT_EQ(
        layer->BASS_StreamCreateFile(0, missing.utf16(), 0, 0, BASS_STREAM_DECODE | BASS_UNICODE),
        0u);
    EXPECT_EQ(layer->BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
}

// The tracker modules two of Debian's games ship: Impulse Tracker modules
// with compressed samples among them, whose data chained like MPEG frames.
QStringList debianGameModules() {
    QStringList paths;
    // Files with the four module extensions are collected from both folders, each folder sorted by
    // name. A folder that is absent adds nothing.
    for (const char* folder :
         {"/usr/share/games/pingus/data/music", "/usr/share/games/tecnoballz/musics"}) {
        const QDir dir(QString::fromLatin1(folder));
        for (const QString& name : dir.entryList({QStringLiteral("*.it"), QStringLiteral("*.s3m"),
                                                  QStringLiteral("*.mod"), QStringLiteral("*.xm")},
                                                 QDir::Files, QDir::Name)) {
            paths << dir.filePath(name);
        }
    }
    return paths;
}

TEST(DecodingLayer, EveryModuleOfDebiansGamesIsNoStreamButAModuleOfItsFullLength) {
    const QStringList modules = debianGameModules();
    // The test runs only when at least 30 modules are installed.
    if (modules.size() < 30) GTEST_SKIP() << "needs pingus-data and tecnoballz-data";
    LocalFiles files;
    const auto layer = testing::readyDecodingLayer(files);
    for (const QString& path : modules) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(
            layer->BASS_StreamCreateFile(0, path.utf16(), 0, 0, BASS_STREAM_DECODE | BASS_UNICODE),
            0u);
        EXPECT_EQ(layer->BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
        const DWORD module =
            layer->BASS_MusicLoad(0, path.utf16(), 0, 0, BASS_MUSIC_DECODE | BASS_UNICODE, 0);
        ASSERT_NE(module, 0u);
        // 176400 bytes are one second of 44.1 kHz 16-bit stereo, so each module must decode to
        // more than five seconds.
        EXPECT_GT(layer->BASS_ChannelGetLength(module, BASS_POS_BYTE), 176400u * 5);
        layer->BASS_ChannelFree(module);
    }
}

TEST(MpegProbe, NoRandomOrCompressedDataIsEverTakenForMpegNorOpenedAsAStream) {
    // Noise; zlib's output of text; bytes of which a fifth are 0xFF and a
    // fifth zeros, as compressed sample data has them; each also behind an
    // ID3v2 tag, where the probe asks for the least evidence.
    const auto sample = [](int kind, std::uint32_t seed) {
        // Sizes range from 1 to 150000 bytes, spread by multiplying the seed by 2654435761 modulo
        // 2^32.
        const int sizeBytes = 1 + static_cast<int>(seed * 2654435761u % 150000);
        QByteArray bytes = testing::noiseBytes(sizeBytes, seed);
        // kind % 3 picks noise (0), compressed text (1) or skewed bytes (2). Kinds 3 to 5 put the
        // same data behind a 138-byte ID3v2 tag.
        if (kind % 3 == 1) {
            QByteArray text;
            // The text grows to three times the sample size, with words drawn from a linear
            // congruential sequence.
            for (std::uint32_t word = seed; text.size() < 3 * sizeBytes; word = word * 69069 + 1)
                text += QByteArray::number(word % 5000) + " words, ";
            // qCompress puts four length bytes before zlib's output. mid(4) drops them, and the
            // rest is cut to the sample size.
            bytes = qCompress(text).mid(4).left(sizeBytes);
        } else if (kind % 3 == 2) {
            for (char& byte : bytes) {
                const auto draw = static_cast<std::uint8_t>(byte);
                // Draws below 51 become 0xFF and draws from 51 to 101 become zero, 51 of 256
                // values each, about a fifth apiece.
                if (draw < 51) byte = '\xFF';
                if (draw >= 51 && draw < 102) byte = '\0';
            }
        }
        return kind >= 3 ? id3Tag(128) + bytes : bytes;
    };
    QTemporaryDir dir;
    LocalFiles files;
    const auto layer = testing::readyDecodingLayer(files);
    const QString path = dir.filePath(QStringLiteral("found.mp3"));
    for (std::uint32_t seed = 1; seed <= 2000; ++seed) {
        // seed % 6 cycles through all six kinds, giving 2000 samples in all.
        const int kind = static_cast<int>(seed % 6);
        const QByteArray bytes = sample(kind, seed);
        ASSERT_FALSE(probe(bytes)) << "kind " << kind << ", seed " << seed;
        // Seeds 20, 40, … 2000 also go through the whole layer, 100 files in all, each of which
        // must fail to open as a stream.
        if (seed % 20 != 0) continue;  // the whole layer is slower: every twentieth
        writeAll(path, bytes);
        ASSERT_EQ(
            layer->BASS_StreamCreateFile(0, path.utf16(), 0, 0, BASS_STREAM_DECODE | BASS_UNICODE),
            0u)
            << "kind " << kind << ", seed " << seed;
    }
}

// Fixture for converting real files. Members are built in declaration order, so the file access
// exists before the layer made from it, and the layer and pump exist before the converter that
// holds them. wave names temp1.wav in the test's own temporary folder.
class Conversion : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QString mp3Tone(double seconds, int sampleRateHz = 44100, int channels = 2) {
        // Each call writes a fresh file (tone1.mp3, tone2.mp3, …), so earlier tones stay on disk
        // for later comparisons.
        const QString mp3 = path(QStringLiteral("tone%1.mp3").arg(++made));
        writeMp3Tone(mp3, seconds, sampleRateHz, channels, 440);
        return mp3;
    }

    QTemporaryDir dir;
    int made = 0;
    LocalFiles files;
    std::unique_ptr<AudioLibrary> layer = testing::readyDecodingLayer(files);
    CountingEventPump pump;
    WaveConverter converter{*layer, pump, files};
    const QString wave = dir.filePath(QStringLiteral("temp1.wav"));
};

TEST_F(Conversion, FormatFieldsFollowTheInput) {
    ASSERT_NO_THROW(converter.ConvertMp3ToWave(mp3Tone(0.5, 44100, 2), wave));
    WaveFacts facts = readWaveFacts(wave);
    EXPECT_EQ(facts.channels, 2);
    EXPECT_EQ(facts.sampleRateHz, 44100);
    EXPECT_EQ(facts.bitsPerSample, 16);
    // blockAlign is channels × 2 bytes and byteRate is rate × blockAlign: 44100 × 4 = 176400 here,
    // then 22050 × 2 = 44100 for mono.
    EXPECT_EQ(facts.blockAlign, 4);
    EXPECT_EQ(facts.byteRate, 176400);

    ASSERT_NO_THROW(converter.ConvertMp3ToWave(mp3Tone(0.5, 22050, 1), wave));
    facts = readWaveFacts(wave);
    EXPECT_EQ(facts.channels, 1);
    EXPECT_EQ(facts.sampleRateHz, 22050);
    EXPECT_EQ(facts.blockAlign, 2);
    EXPECT_EQ(facts.byteRate, 44100);
}

TEST_F(Conversion, SizesMatchTheFileTheFinalPositionAndTheYields) {
    const QString mp3 = mp3Tone(1.3);
    ASSERT_NO_THROW(converter.ConvertMp3ToWave(mp3, wave));
    const WaveFacts facts = readWaveFacts(wave);
    // The file is the header plus the data. The RIFF size counts everything after its own eight
    // bytes: the data plus 36.
    EXPECT_EQ(facts.fileBytes, kWaveHeaderBytes + facts.dataSizeBytes);
    EXPECT_EQ(facts.riffSize, facts.dataSizeBytes + 36);
    // The data size must equal the final position of a separate decode of the same file.
    EXPECT_EQ(static_cast<QWORD>(facts.dataSizeBytes), finalPositionOf(mp3));
    EXPECT_EQ(converter.byteCounter(), facts.dataSizeBytes);
    // A short last block checks the rounding up in the yield count below.
    EXPECT_NE(facts.dataSizeBytes % kDecodeBlockBytes, 0) << "the last block should be a short one";
    // There is one yield per block, the short last one included: yields = ceil(data / block).
    EXPECT_EQ(pump.yields, (facts.dataSizeBytes + kDecodeBlockBytes - 1) / kDecodeBlockBytes);
}

TEST_F(Conversion, DecodesGaplesslyAndKeepsThePitch) {
    ASSERT_NO_THROW(converter.ConvertMp3ToWave(mp3Tone(2.0), wave));
    const auto samples = testing::waveSamples(wave);
    // Two seconds at 44100 Hz is 88200 sample frames, allowed within one 1152-sample layer III
    // frame either way. Samples are interleaved stereo, hence the division by 2.
    EXPECT_NEAR(static_cast<double>(samples.size() / 2), 88200.0, 1152.0);
    // The pitch is checked from the left channel's zero crossings, within 2%.
    EXPECT_NEAR(zeroCrossingFrequency(samples, 2, 0, 44100), 440.0, 440.0 * 0.02);
}

TEST_F(Conversion, ReplacesALongerOldFile) {
    // The old file of 3 MB is far longer than the new one. The new file must be cut to its own
    // length, with none of the old bytes left behind.
    writeAll(wave, QByteArray(3'000'000, 'x'));
    ASSERT_NO_THROW(converter.ConvertMp3ToWave(mp3Tone(0.5), wave));
    const WaveFacts facts = readWaveFacts(wave);
    EXPECT_EQ(facts.fileBytes, kWaveHeaderBytes + facts.dataSizeBytes);
    EXPECT_FALSE(readAll(wave).contains(QByteArray(64, 'x')));
}

TEST_F(Conversion, UnreadableInputsShowOneWarningAndTouchNoFile) {
    const std::vector<std::pair<const char*, QByteArray>> rows{{"empty.mp3", QByteArray()},
                                                               {"letter.mp3", kText},
                                                               {"picture.mp3", kPng},
                                                               {"tags.mp3", id3Tag(2000)}};
    const QString untouched = path(QStringLiteral("old.wav"));
    writeAll(untouched, "old content");
    for (const auto& [name, bytes] : rows) {
        const QString input = path(QString::fromLatin1(name));
        writeAll(input, bytes);
        // Each input is tried against a target that does not exist and against one that does, and
        // both attempts must leave the files as they were.
        for (const QString& into : {wave, untouched}) {
            const StageResult result = decodeStage(converter, input, into, {files, pump});
            EXPECT_EQ(result.failure.kind, FailureReport::Kind::UnreadableInput) << name;
            EXPECT_EQ(result.failure.path, input);
        }
        EXPECT_FALSE(QFile::exists(wave)) << name;
        EXPECT_SAME_BYTES(readAll(untouched), "old content");
    }
}

TEST_F(Conversion, ModulesGoThroughTheModulePath) {
    const QString module = path(QStringLiteral("tune.mod"));
    writeAll(module, testing::tinyModule());
    ASSERT_NO_THROW(converter.ConvertMp3ToWave(module, wave));
    // The module is recognised as a module, so it is decoded through BASS_MusicLoad, not as a
    // stream.
    EXPECT_EQ(converter.channelInfo().ctype, kChannelTypeModule);
    const WaveFacts facts = readWaveFacts(wave);
    EXPECT_EQ(facts.sampleRateHz, 44100);
    EXPECT_EQ(facts.channels, 2);
    EXPECT_NEAR(facts.dataSizeBytes / 176400.0, 7.7, 0.2);  // played once through, no loop
    const auto samples = testing::waveSamples(wave);
    // A peak above 1000 shows the module was not decoded to silence.
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 1000);
}

TEST_F(Conversion, PathsWithBlanksQuotesAndOtherScriptsWork) {
    const QString folder =
        path(QStringLiteral("Lieder mit ") + testing::kNameQuote + QStringLiteral("Anführung") +
             testing::kNameQuote + QStringLiteral(" & 'Apostroph'"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString input = folder + QStringLiteral("/Ünïcödé 日本語 Ж ") +
                          QString(120, QLatin1Char('n')) + QStringLiteral(".mp3");
    // The name is made longer than 200 characters so that long paths are exercised too.
    ASSERT_GT(input.size(), 200);
    ASSERT_TRUE(QFile::copy(mp3Tone(0.5), input));
    const QString output = folder + QStringLiteral("/zwischen ergebnis.wav");
    ASSERT_NO_THROW(converter.ConvertMp3ToWave(input, output));
    EXPECT_GT(readWaveFacts(output).dataSizeBytes, 80000);
}

TEST_F(Conversion, LosslessInputsDecodeToTheirOwnSamplesAndOggKeepsThePitch) {
    const auto tone = sineTone(1.0, 44100, 2, 440);
    const QString wavInput = path(QStringLiteral("in.wav"));
    const QString flacInput = path(QStringLiteral("in.flac"));
    const QString oggInput = path(QStringLiteral("in.ogg"));
    testing::writeWave(wavInput, tone, 44100, 2);
    writeSoundFile(flacInput, tone, 44100, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    writeSoundFile(oggInput, tone, 44100, 2, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    // The same samples in 24 bits and as 32-bit floats, which decoded to
    // silence once: their top 16 bits, and the floats scaled by 32768.
    QByteArray wide;
    QByteArray floats;
    for (const std::int16_t sample : tone) {
        // Multiplying by 256 puts the 16-bit sample in the top two of three bytes, with 0x55 in
        // the low byte. Appending the int32's first three bytes relies on a little-endian host.
        // Decoding must drop the low byte and return the exact sample.
        const std::int32_t shifted = sample * 256 + 0x55;
        wide.append(reinterpret_cast<const char*>(&shifted), 3);
        // Dividing by 32768 maps full scale to ±1.
        const float value = static_cast<float>(sample) / 32768.0f;
        floats.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    const QString wideInput = path(QStringLiteral("in 24-bit.wav"));
    const QString floatInput = path(QStringLiteral("in float.wav"));
    writeAll(wideInput, testing::pcmWaveBytes(wide, 44100, 2, 24));
    // The lossless inputs must return the tone sample for sample.
    for (const QString& input : {wavInput, flacInput, wideInput}) {
        ASSERT_NO_THROW(converter.ConvertMp3ToWave(input, wave));
        EXPECT_EQ(testing::waveSamples(wave), tone) << input.toStdString();
    }
    // Floats past full scale stop at the limit of their sign; no number is silence.
    const float beyond[] = {NAN, INFINITY, -INFINITY, 2.0f, -2.0f, 1.0f};
    floats.append(reinterpret_cast<const char*>(beyond), sizeof beyond);
    writeAll(floatInput, testing::pcmWaveBytes(floats, 44100, 2, 32, 3));
    std::vector<std::int16_t> clipped = tone;
    // NaN becomes 0. Infinity, 2 and 1.0 stop at 32767, since 1.0 × 32768 does not fit; −infinity
    // and −2 stop at −32768. The six values form three more stereo frames.
    clipped.insert(clipped.end(), {0, 32767, -32768, 32767, -32768, 32767});
    ASSERT_NO_THROW(converter.ConvertMp3ToWave(floatInput, wave));
    EXPECT_EQ(testing::waveSamples(wave), clipped);
    ASSERT_NO_THROW(converter.ConvertMp3ToWave(oggInput, wave));
    // Ogg Vorbis is lossy, so only the right channel's pitch is checked.
    EXPECT_NEAR(zeroCrossingFrequency(testing::waveSamples(wave), 2, 1, 44100), 440.0, 9.0);
}

TEST_F(Conversion, MpegLayerTwoDecodes) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "no ffmpeg";
    const QString source = path(QStringLiteral("in.wav"));
    const QString mp2 = path(QStringLiteral("in.mp2"));
    testing::writeWave(source, sineTone(1.0, 48000, 2, 440), 48000, 2);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), source,
                  QStringLiteral("-c:a"), QStringLiteral("mp2"), mp2});
    // The encoder gets up to 60 seconds, and a failed run stops the test.
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    ASSERT_NO_THROW(converter.ConvertMp3ToWave(mp2, wave));
    // Layer II files are handled as MPEG channels as well.
    EXPECT_EQ(converter.channelInfo().ctype, kChannelTypeMpeg);
    EXPECT_NEAR(zeroCrossingFrequency(testing::waveSamples(wave), 2, 0, 48000), 440.0, 9.0);
}

TEST_F(Conversion, SixChannelsFoldIntoStereoWithoutTheLowFrequencyChannel) {
    const auto left = sineTone(1.0, 44100, 1, 440);
    const auto right = sineTone(1.0, 44100, 1, 660);
    const auto lfe = sineTone(1.0, 44100, 1, 50, 0.9);
    std::vector<std::int16_t> sixChannels;
    for (std::size_t frame = 0; frame < left.size(); ++frame) {
        // The six channels are ordered FL, FR, centre, LFE, BL, BR; only FL, FR and LFE carry
        // sound.
        sixChannels.insert(sixChannels.end(), {left[frame], right[frame], 0, lfe[frame], 0, 0});
    }
    const QString input = path(QStringLiteral("surround.wav"));
    testing::writeWave(input, sixChannels, 44100, 6);
    ASSERT_NO_THROW(converter.ConvertMp3ToWave(input, wave));
    EXPECT_EQ(readWaveFacts(wave).channels, 2);
    const auto stereo = testing::waveSamples(wave);
    // Each side keeps its own tone, so the LFE's 50 Hz leaks into neither count.
    EXPECT_NEAR(zeroCrossingFrequency(stereo, 2, 0, 44100), 440.0, 5.0);
    EXPECT_NEAR(zeroCrossingFrequency(stereo, 2, 1, 44100), 660.0, 5.0);
    // Left gathers FL, the centre at 1/sqrt(2) and BL, and is their weighted average.
    const double expectedPeak = 0.5 * 32767 / (2 + std::sqrt(0.5));
    // Only FL carries sound in the left sum, so its peak is FL's divided by the weights 1 + √0.5 +
    // 1 ≈ 2.707. A share of the LFE would raise this peak.
    EXPECT_NEAR(*std::max_element(stereo.begin(), stereo.end()), expectedPeak, 0.02 * expectedPeak);
}

TEST_F(Conversion, DamagedMp3sDecodePastGarbageAndUpToACut) {
    const QByteArray whole = readAll(mp3Tone(2.0));
    QByteArray garbage(6000, '\0');
    std::uint32_t state = 1;
    for (char& byte : garbage) {
        // A linear congruential sequence fills 6000 bytes of garbage, which goes into the middle
        // of the file.
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    const QString damaged = path(QStringLiteral("garbage.mp3"));
    writeAll(damaged, whole.left(whole.size() / 2) + garbage + whole.mid(whole.size() / 2));
    ASSERT_NO_THROW(converter.ConvertMp3ToWave(damaged, wave));
    const auto samples = testing::waveSamples(wave);
    // At least 90% of the 88200 frames must come through.
    EXPECT_GT(samples.size() / 2, 88200u * 9 / 10);
    // The tone goes on after the damage (the file's padding, shifted by the
    // damage, ends it with a few hundred near-silent frames).
    const auto nearTheEnd = samples.end() - 4000;
    // 44100 interleaved values are 22050 stereo frames, half a second. The window ends 4000
    // values, 2000 frames, before the end.
    const std::vector<std::int16_t> halfSecond(nearTheEnd - 44100, nearTheEnd);
    EXPECT_NEAR(zeroCrossingFrequency(halfSecond, 2, 0, 44100), 440.0, 9.0);

    const QString cut = path(QStringLiteral("cut.mp3"));
    // The file is cut half its length plus 123 bytes in, inside a frame, which leaves about one
    // second of audio.
    writeAll(cut, whole.left(whole.size() / 2 + 123));
    ASSERT_NO_THROW(converter.ConvertMp3ToWave(cut, wave));
    const WaveFacts facts = readWaveFacts(wave);
    EXPECT_NEAR(facts.dataSizeBytes / 176400.0, 1.0, 0.1);
    EXPECT_EQ(facts.fileBytes, kWaveHeaderBytes + facts.dataSizeBytes);

    // The decoder says where it skipped damage, and only where there was some:
    // the garbage lies in the middle of the two seconds.
    const auto skipped = [this](const QString& input) {
        // The decoder is opened straight on the file and read in 4096-frame blocks until none come
        // back; it then reports where it skipped damage.
        const auto file = files.openForReading(input);
        const auto decoder = decoding::openStreamDecoder(*file);
        std::vector<std::int16_t> block(2 * 4096);
        while (decoder->readFrames(block.data(), 4096) > 0) {
        }
        return decoder->skippedDamage();
    };
    // The garbage sits at the middle of two seconds, about 1.0 s in.
    EXPECT_NEAR(skipped(damaged).firstSkipSeconds(44100), 1.0, 0.1);
    EXPECT_FALSE(skipped(cut).any());
    EXPECT_FALSE(skipped(mp3Tone(2.0)).any());
    // The converter's last run was on the cut file, which had no damage, so it reports nothing.
    EXPECT_EQ(converter.skippedDamageSeconds(), std::nullopt);
    ASSERT_NO_THROW(converter.ConvertMp3ToWave(damaged, wave));
    EXPECT_NEAR(converter.skippedDamageSeconds().value_or(-1), 1.0, 0.1);
}

// MP3 files of the shapes players meet at their ends decode to exactly what
// libmpg123's own player writes of them: tags after the audio are never
// audio, a last frame cut short ends where the player ends it (one whose
// missing end a tag makes up is read through the tag, as the player reads
// it), and a very short damaged file decodes as far as the player gets.
TEST(MpegEnds, DecodeAsLibmpg123sOwnPlayerDecodesThem) {
    if (!testing::hasTool("mpg123") || !testing::hasTool("lame")) {
        GTEST_SKIP() << "needs the tools of tools/install-deps.sh --test";
    }
    // song lasts two seconds. tagged holds an info frame and three audio frames, untagged only the
    // three frames, as the assertion below checks.
    const QByteArray song = testing::lameTone(2.0, 44100, 2, 440);
    const QByteArray tagged = testing::lameTone(0.04, 44100, 2, 440);  // an info frame and three
    const QByteArray untagged = testing::lameTone(0.04, 44100, 2, 440, {QStringLiteral("-t")});
    const QByteArray longer = testing::lameTone(0.25, 44100, 2, 440, {QStringLiteral("-t")});
    const std::vector<QByteArray> frames = testing::splitFrames(untagged);
    ASSERT_EQ(frames.size(), 3u);
    using testing::apeTag;
    using testing::id3v1Tag;
    using testing::lyrics3v2Tag;
    const std::vector<std::pair<const char*, QByteArray>> rows{
        {"APEv2 with a header, Lyrics3v2 and ID3v1 after the audio",
         song + apeTag(true) + lyrics3v2Tag() + id3v1Tag()},
        {"Lyrics3v2, APE with a footer only and ID3v1",
         song + lyrics3v2Tag() + apeTag(false) + id3v1Tag()},
        {"APEv2 with a header and nothing after it", song + apeTag(true)},
        {"three frames, the last one byte short, then ID3v1", untagged.chopped(1) + id3v1Tag()},
        {"the same behind an info frame", tagged.chopped(1) + id3v1Tag()},
        {"three frames, the last longer than the ID3v1 after it",
         untagged.chopped(200) + id3v1Tag()},
        {"two frames and a byte of the third", frames[0] + frames[1] + frames[2].left(1)},
        {"one frame and part of the second", frames[0] + frames[1].left(100)},
        {"garbage over the start and cut short",
         testing::noiseBytes(100, 3) + longer.mid(100).chopped(100)},
    };
    QTemporaryDir folder;
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        const QString input = folder.filePath(QStringLiteral("shape.mp3"));
        writeAll(input, bytes);
        // mpg123 decodes each shape into a WAV file, which serves as the reference.
        const auto reference = testing::decodeWithWaveTool(
            QStringLiteral("mpg123"),
            {QStringLiteral("-q"), QStringLiteral("-w"), QStringLiteral("OUT"), input});
        ASSERT_TRUE(reference);
        ASSERT_FALSE(reference->empty());
        const testing::ProgramDecoding ours = testing::decodeWithTheProgram(input);
        ASSERT_TRUE(ours.converted) << ours.messages.join(u' ').toStdString();
        // Sample counts must match exactly; the samples need only agree to the conformance PSNR.
        EXPECT_EQ(ours.samples.size(), reference->size());
        EXPECT_GE(testing::psnrDb(ours.samples, *reference), testing::kConformancePsnrDb);
    }
}

TEST_F(Conversion, FailingWritesThrowAndLeaveNoFileOpen) {
    const QString mp3 = mp3Tone(1.0);
    const int handlesBefore = openHandleCount();
    // /dev/full opens but fails every write with disk full. A folder that does not exist fails at
    // opening.
    const std::vector<std::pair<QString, int>> rows{
        {QStringLiteral("/dev/full"), errnum::kDiskFull},
        {path(QStringLiteral("no such folder/temp1.wav")), errnum::kFileNotFound}};
    for (const auto& [output, number] : rows) {
        try {
            converter.ConvertMp3ToWave(mp3, output);
            ADD_FAILURE() << "no failure for " << output.toStdString();
        } catch (const RuntimeFailure& failure) {
            EXPECT_EQ(failure.number(), number);
            // The failure's description names the output path it could not write.
            EXPECT_TRUE(failure.description().contains(output));
        }
        // Both the WAV file and the input held by the channel are closed.
        EXPECT_EQ(openHandleCount(), handlesBefore);
    }
}

// A disk that fails partway through an input, under each of the decoders: the
// conversion fails naming the input and the system's reason, and leaves no
// WAV file, rather than ending the input there as though it were complete.
TEST_F(Conversion, AReadErrorUnderEveryDecoderIsAFailureNamingTheInputAndLeavesNoFile) {
    const auto tone = sineTone(2.0, 44100, 2, 440);
    struct Row {
        const char* name;
        QString input;
        // Past what the MPEG probe reads, so that the decoding library meets
        // it; -1: half the file.
        std::int64_t goodBytes;
        int fromOpening;  // a module is read whole by the second opening, the module loader's
    };
    const QString longTone = mp3Tone(20.0);  // 320 kB
    const QString riffTone = path(QStringLiteral("in riff.wav"));
    // The same frames are wrapped in a RIFF WAVE file with the layer III format tag.
    writeAll(riffTone, testing::mpegInRiffWave(readAll(longTone), kWaveFormatMpegLayer3, 44100, 2));
    const Row rows[] = {
        {"MPEG audio", longTone, 200000, 1},
        {"MPEG audio in a RIFF WAVE file", riffTone, 200000, 1},
        {"a WAV file", path(QStringLiteral("in.wav")), -1, 1},
        {"a FLAC file", path(QStringLiteral("in.flac")), -1, 1},
        {"an Ogg Vorbis file", path(QStringLiteral("in.ogg")), -1, 1},
        {"a module", path(QStringLiteral("in.mod")), 0, 2},
        {"AAC in an M4A file, its index in front", path(QStringLiteral("in.m4a")), -1, 1},
    };
    testing::writeWave(rows[2].input, tone, 44100, 2);
    writeSoundFile(rows[3].input, tone, 44100, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    writeSoundFile(rows[4].input, tone, 44100, 2, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    writeAll(rows[5].input, testing::tinyModule());
    // The AAC input is made from the WAV input; +faststart puts the file's index in front.
    ASSERT_TRUE(testing::runTool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), rows[2].input,
         QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-movflags"),
         QStringLiteral("+faststart"), rows[6].input}));
    const auto entries = [&] {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    };
    // The folder's contents before any conversion, for comparison after each failure.
    const QStringList inputsOnly = entries();
    const int handlesBefore = openHandleCount();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::FailingFiles failing;
        const std::int64_t sizeBytes = QFileInfo(row.input).size();
        ASSERT_GT(sizeBytes, row.goodBytes);
        // Reads of the input fail with EIO once goodBytes (half the file when −1) have been read,
        // counted from the row's given opening.
        failing.failReads(row.input, EIO, row.goodBytes < 0 ? sizeBytes / 2 : row.goodBytes,
                          row.fromOpening);
        // Each row gets a fresh layer and converter over the failing files, sharing the fixture's
        // pump.
        const auto failingLayer = testing::readyDecodingLayer(failing);
        WaveConverter failingConverter(*failingLayer, pump, failing);
        try {
            failingConverter.ConvertMp3ToWave(row.input, wave);
            ADD_FAILURE() << "the read error passed as the end of the input";
        } catch (const RuntimeFailure& failure) {
            EXPECT_EQ(failure.description(), QStringLiteral("Input/output error: ") + row.input);
        }
        // The injected failure must actually have been met.
        EXPECT_GE(failing.failures(), 1);
        EXPECT_EQ(entries(), inputsOnly) << "a WAV file or a temporary one is left";
        // The layer is freed before counting handles, so any channel it still held is closed.
        failingLayer->BASS_Free();
        EXPECT_EQ(openHandleCount(), handlesBefore);
    }
}

TEST_F(Conversion, ACancelledConversionStopsAfterItsBlockWithoutAWordAndLeavesNoFile) {
    writeAll(path(QStringLiteral("older.wav")), "an older file");
    const QString older = path(QStringLiteral("older.wav"));
    CancelToken cancel;
    // Cancelling is requested during the third yield, so the conversion must stop after that
    // block.
    pump.onYield = [&] {
        if (pump.yields == 3) cancel.request();
    };
    EXPECT_TRUE(decodeStage(converter, mp3Tone(2.0), older,
                            {.files = files, .pump = pump, .cancel = &cancel})
                    .stopped());
    // Exactly three yields means no further block was read.
    EXPECT_EQ(pump.yields, 3);
    EXPECT_SAME_BYTES(readAll(older), QByteArray("an older file"));
    // Hidden files are listed too, so a left-over temporary .wav would show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".wav")),
              QStringList{QStringLiteral("older.wav")});
}

// A library that delivers what the test scripts, for the cases real files cannot reach.
class ScriptedLibrary final : public AudioLibrary {
  public:
    // Fixed answers: version 2.4, success for config, init and free, handle 7 for every stream,
    // and failure for every module load.
    DWORD BASS_GetVersion() override { return 0x02040000; }
    BOOL BASS_SetConfig(DWORD, DWORD) override { return 1; }
    BOOL BASS_Init(int, DWORD, DWORD, void*, const void*) override { return 1; }
    BOOL BASS_Free() override { return 1; }
    int BASS_ErrorGetCode() override { return BASS_OK; }
    HSTREAM BASS_StreamCreateFile(BOOL, const void*, QWORD, QWORD, DWORD) override { return 7; }
    HMUSIC BASS_MusicLoad(BOOL, const void*, QWORD, DWORD, DWORD, DWORD) override { return 0; }
    QWORD BASS_ChannelGetLength(DWORD, DWORD) override { return lengthBytes; }
    BOOL BASS_ChannelGetInfo(DWORD, BASS_CHANNELINFO* out) override {
        *out = info;
        return 1;
    }
    // The channel is active while scripted blocks remain, so each block is asked for once, in
    // order.
    DWORD BASS_ChannelIsActive(DWORD) override { return next < blocks.size() ? 1 : 0; }
    // The requested size is ignored. The next scripted count is returned, and that many bytes are
    // filled with 0x5A and added to the position; a kFailed entry writes and adds nothing.
    DWORD BASS_ChannelGetData(DWORD, void* buffer, DWORD) override {
        const DWORD bytes = blocks[next++];
        if (bytes != kFailed) {
            std::memset(buffer, 0x5A, bytes);
            positionBytes += bytes;
        }
        return bytes;
    }
    // extraPositionBytes lets a test put the position near the WAVE limit without delivering that
    // much data.
    QWORD BASS_ChannelGetPosition(DWORD, DWORD) override {
        return positionBytes + extraPositionBytes;
    }
    BOOL BASS_ChannelFree(DWORD handle) override {
        // Freed handles are recorded so tests can check that channel 7 is released exactly once.
        freed.push_back(handle);
        return 1;
    }

    QWORD lengthBytes = 0;
    // 44.1 kHz stereo with no flags, so 16-bit, of MPEG type.
    BASS_CHANNELINFO info{44100, 2, 0, kChannelTypeMpeg, 0};
    std::vector<DWORD> blocks;
    std::size_t next = 0;
    QWORD positionBytes = 0;
    QWORD extraPositionBytes = 0;
    std::vector<DWORD> freed;
};

class ScriptedConversion : public ::testing::Test {
  protected:
    // Runs a conversion and returns the RuntimeFailure it throws. When nothing is thrown, it
    // returns one numbered 0 and described as no failure, so the caller's expectations fail
    // instead of the test stopping.
    RuntimeFailure failureOf(const QString& input) {
        try {
            converter.ConvertMp3ToWave(input, wave);
        } catch (const RuntimeFailure& failure) {
            return failure;
        }
        return RuntimeFailure(0, QStringLiteral("no failure"));
    }

    QTemporaryDir dir;
    ScriptedLibrary library;
    CountingEventPump pump;
    LocalFiles files;
    WaveConverter converter{library, pump, files};
    const QString wave = dir.filePath(QStringLiteral("temp1.wav"));
};

TEST_F(ScriptedConversion, InputsLongerThanAWaveCanHoldAreRefusedBeforeTheFileIsCreated) {
    // The announced length is one byte past what a WAVE data chunk can hold.
    library.lengthBytes = static_cast<QWORD>(kMaxWaveDataBytes) + 1;
    const StageResult result =
        decodeStage(converter, QStringLiteral("/music/long night.mp3"), wave, {files, pump});
    EXPECT_EQ(result.failure.kind, FailureReport::Kind::InputTooLong);
    EXPECT_EQ(result.failure.path, QStringLiteral("/music/long night.mp3"));
    EXPECT_TRUE(result.failure.reason.contains(QStringLiteral("2147483603")));
    // The failure comes before any file exists, yet handle 7 is still freed.
    EXPECT_FALSE(QFile::exists(wave));
    EXPECT_EQ(library.freed, std::vector<DWORD>{7});
}

TEST_F(ScriptedConversion, FormatFieldsThatOverflowFailBeforeTheFileIsOpened) {
    library.info.chans = 4096;  // 4096 × 16 bits does not fit 16 bits
    EXPECT_EQ(failureOf(QStringLiteral("in.mp3")).description(), QStringLiteral("Overflow"));
    library.info.chans = 2;
    library.info.freq = 600'000'000;  // byte rate beyond 32 bits
    EXPECT_EQ(failureOf(QStringLiteral("in.mp3")).number(), errnum::kOverflow);
    // Neither overflow leaves a WAV file behind.
    EXPECT_FALSE(QFile::exists(wave));
}

TEST_F(ScriptedConversion, EightBitDataAndFailedBlocksAreWrittenAsDelivered) {
    library.info.flags = BASS_SAMPLE_8BITS;
    // Three blocks: 1000 bytes, a failed read, then 500 bytes. Only delivered bytes are written,
    // 1500 of them, and with the 44-byte header the file is 1544 bytes.
    library.blocks = {1000, kFailed, 500};
    ASSERT_NO_THROW(converter.ConvertMp3ToWave(QStringLiteral("in.mp3"), wave));
    const WaveFacts facts = readWaveFacts(wave);
    EXPECT_EQ(facts.bitsPerSample, 8);
    // Two channels × 1 byte gives a block alignment of 2.
    EXPECT_EQ(facts.blockAlign, 2);
    EXPECT_EQ(facts.dataSizeBytes, 1500);
    EXPECT_EQ(facts.fileBytes, 1544);
    // There is one yield per block, the failed one included.
    EXPECT_EQ(pump.yields, 3);
    EXPECT_EQ(library.freed, std::vector<DWORD>{7});
}

TEST_F(ScriptedConversion, DataOutgrowingTheSizeFieldsStopsWithTheFileClosed) {
    library.blocks = {1000, 1000, 1000};
    // After the first block the position is the limit − 500, and after the second the limit + 500.
    // The conversion stops there, so the third block is never asked for and next stays 2.
    library.extraPositionBytes = static_cast<QWORD>(kMaxWaveDataBytes) - 1500;
    const int handlesBefore = openHandleCount();
    EXPECT_EQ(failureOf(QStringLiteral("in.mp3")).number(), errnum::kOverflow);
    EXPECT_EQ(library.next, 2u);
    // The WAV file is closed on this failure too, and channel 7 is freed.
    EXPECT_EQ(openHandleCount(), handlesBefore);
    EXPECT_EQ(library.freed, std::vector<DWORD>{7});
}

}  // namespace
}  // namespace duetwave
