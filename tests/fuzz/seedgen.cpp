// Writes the fuzz targets' seed corpus: program-layout WAV pairs for the merge,
// files in every container the decoding layer reads (written by libsndfile
// and ffmpeg, and MP3 through lame, also in the shapes other programs write)
// for the stream target, longer streams of the kinds a decoder starts further
// on in for the start target, and small tracker modules for the module
// target. The same bytes on every run, so a finding reproduces.
// Usage: fuzz_seedgen OUTPUT_FOLDER [LAME]
#include <sndfile.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#include "core/decode/bass.h"
#include "core/decoders/mpegwave.h"
#include "core/files/localfiles.h"
#include "core/files/wavelayout.h"
#include "tests/support/forwardingaudio.h"
#include "tests/support/mpegshapes.h"

namespace {

using duetwave::AudioLibrary;
using duetwave::DWORD;

class SeedFailure {
  public:
    explicit SeedFailure(QString what) : what_(std::move(what)) {}
    const QString& what() const { return what_; }

  private:
    QString what_;
};

// Interleaved 16-bit samples: a different tone in each channel.
std::vector<std::int16_t> tone(int frameCount, int sampleRateHz, int channels) {
    std::vector<std::int16_t> samples;
    samples.reserve(static_cast<std::size_t>(frameCount) * static_cast<std::size_t>(channels));
    for (int frame = 0; frame < frameCount; ++frame) {
        for (int channel = 0; channel < channels; ++channel) {
            const double hz = 220.0 * (channel + 1);
            samples.push_back(static_cast<std::int16_t>(
                std::lround(12000 * std::sin(2 * std::numbers::pi * hz * frame / sampleRateHz))));
        }
    }
    return samples;
}

QByteArray littleEndian32(std::int32_t value) {
    QByteArray bytes(4, '\0');
    duetwave::putLittleEndian32(reinterpret_cast<std::uint8_t*>(bytes.data()), value);
    return bytes;
}

// A WAV file of the program's 44-byte layout. declaredBytes overrides the
// data size field; extraChunk goes between the format and the data chunk.
QByteArray programWave(const std::vector<std::int16_t>& samples, int sampleRateHz, int channels,
                       std::int64_t declaredBytes = -1, const QByteArray& extraChunk = {}) {
    const auto dataBytes = static_cast<std::int32_t>(samples.size() * 2);
    duetwave::RiffHeader riff;
    riff.riffSize =
        dataBytes + duetwave::kWaveHeaderBytes - 8 + static_cast<std::int32_t>(extraChunk.size());
    duetwave::FormatChunk format;
    format.channels = static_cast<std::int16_t>(channels);
    format.sampleRateHz = sampleRateHz;
    format.blockAlign = static_cast<std::int16_t>(channels * 2);
    format.byteRate = sampleRateHz * channels * 2;
    format.bitsPerSample = 16;
    duetwave::DataChunkHeader data;
    data.dataSizeBytes = declaredBytes >= 0 ? static_cast<std::int32_t>(declaredBytes) : dataBytes;
    const auto header = duetwave::serializeWaveHeader(riff, format, data);
    QByteArray bytes(reinterpret_cast<const char*>(header.data()), duetwave::kDataSizeOffset - 4);
    bytes += extraChunk;
    bytes.append(reinterpret_cast<const char*>(header.data()) + duetwave::kDataSizeOffset - 4, 8);
    for (std::int16_t sample : samples) {
        bytes.append(static_cast<char>(sample & 0xFF));
        bytes.append(static_cast<char>((sample >> 8) & 0xFF));
    }
    return bytes;
}

QByteArray listChunk(int bodyBytes) {
    return QByteArray("LIST") + littleEndian32(bodyBytes) + QByteArray(bodyBytes, 'i');
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        throw SeedFailure(QStringLiteral("cannot write ") + path);
    }
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw SeedFailure(QStringLiteral("cannot read ") + path);
    return file.readAll();
}

// A merge input: the first file's length in two bytes, then both files.
void writeMergeSeed(const QDir& folder, const char* name, const QByteArray& first,
                    const QByteArray& second) {
    if (first.size() > 0xFFFF) throw SeedFailure(QStringLiteral("merge seed too large"));
    QByteArray seed;
    seed.append(static_cast<char>(first.size() & 0xFF));
    seed.append(static_cast<char>(first.size() >> 8));
    writeBytes(folder.filePath(QString::fromLatin1(name)), seed + first + second);
}

void writeMergeSeeds(const QDir& folder) {
    const auto stereo = [](int frames) { return programWave(tone(frames, 44100, 2), 44100, 2); };
    writeMergeSeed(folder, "shorter-first", stereo(150), stereo(500));
    writeMergeSeed(folder, "longer-first", stereo(700), stereo(64));
    writeMergeSeed(folder, "equal", stereo(128), stereo(128));
    writeMergeSeed(folder, "mono-and-stereo", programWave(tone(300, 8000, 1), 8000, 1),
                   stereo(200));
    // Data sizes just below, at and above a block of 512 bytes.
    writeMergeSeed(folder, "block-edges", programWave(tone(511, 8000, 1), 8000, 1, 1022),
                   programWave(tone(257, 8000, 1), 8000, 1, 513));
    writeMergeSeed(folder, "odd-size", programWave(tone(101, 8000, 1), 8000, 1, 201), stereo(50));
    writeMergeSeed(folder, "declared-beyond-end", programWave(tone(100, 44100, 2), 44100, 2, 40000),
                   stereo(100));
    writeMergeSeed(folder, "negative-size", programWave(tone(100, 44100, 2), 44100, 2, 0xFFFFFFF0),
                   stereo(100));
    writeMergeSeed(folder, "list-before-data",
                   programWave(tone(200, 44100, 2), 44100, 2, -1, listChunk(20)), stereo(100));
    writeMergeSeed(folder, "data-past-search",
                   programWave(tone(200, 44100, 2), 44100, 2, -1, listChunk(80)), stereo(100));
    writeMergeSeed(folder, "no-data-marker", QByteArray("just some text, no header at all"),
                   stereo(100));
    writeMergeSeed(folder, "header-only", programWave({}, 44100, 2), stereo(10));
    writeMergeSeed(folder, "first-empty", QByteArray(), stereo(60));
}

// A file written through libsndfile; channelMap, when given, is stored with it.
void writeSndfile(const QString& path, int format, int sampleRateHz, int channels, int frameCount,
                  const std::vector<int>& channelMap = {}, double gain = 1.0) {
    SF_INFO info{};
    info.samplerate = sampleRateHz;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file) throw SeedFailure(QStringLiteral("libsndfile refuses ") + path);
    // A peak chunk carries the time of writing.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (!channelMap.empty()) {
        std::vector<int> map = channelMap;
        sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int)));
    }
    const auto samples = tone(frameCount, sampleRateHz, channels);
    std::vector<double> scaled(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) scaled[i] = gain * samples[i] / 32768.0;
    const sf_count_t written = sf_writef_double(file, scaled.data(), frameCount);
    sf_close(file);
    if (written != frameCount) throw SeedFailure(QStringLiteral("short write to ") + path);
}

std::uint32_t oggChecksum(const QByteArray& page) {
    std::uint32_t crc = 0;
    for (char byte : page) {
        crc ^= static_cast<std::uint32_t>(static_cast<std::uint8_t>(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

// libsndfile gives each Ogg stream a serial number drawn at random; a fixed
// one, with every page's checksum made anew, keeps the seed the same.
void fixOggSerial(const QString& path) {
    QByteArray bytes = readBytes(path);
    qsizetype at = 0;
    while (at + 27 <= bytes.size() && bytes.mid(at, 4) == "OggS") {
        const auto segments = static_cast<std::uint8_t>(bytes[at + 26]);
        qsizetype pageBytes = 27 + segments;
        for (int i = 0; i < segments && at + 27 + i < bytes.size(); ++i) {
            pageBytes += static_cast<std::uint8_t>(bytes[at + 27 + i]);
        }
        if (at + pageBytes > bytes.size()) break;
        bytes.replace(at + 14, 4, littleEndian32(0x44756574));
        bytes.replace(at + 22, 4, QByteArray(4, '\0'));
        const auto crc = static_cast<std::int32_t>(oggChecksum(bytes.mid(at, pageBytes)));
        bytes.replace(at + 22, 4, littleEndian32(crc));
        at += pageBytes;
    }
    if (at != bytes.size()) throw SeedFailure(QStringLiteral("unexpected Ogg layout in ") + path);
    writeBytes(path, bytes);
}

void runEncoder(const QString& program, const QStringList& arguments, const QString& outputPath) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw SeedFailure(program + QStringLiteral(" failed on ") + outputPath);
    }
}

void runLame(const QString& lame, const QStringList& options, const QString& wavePath,
             const QString& mp3Path) {
    runEncoder(lame,
               QStringList{QStringLiteral("--quiet")} + options + QStringList{wavePath, mp3Path},
               mp3Path);
}

// Encodes input with ffmpeg, the same bytes on every run (bitexact leaves
// out versions and draws no serial numbers).
void encodeWithFfmpeg(const QString& input, const QStringList& options, const QString& output) {
    runEncoder(QStringLiteral("ffmpeg"),
               QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                           QStringLiteral("-i"), input} +
                   options +
                   QStringList{QStringLiteral("-fflags"), QStringLiteral("+bitexact"),
                               QStringLiteral("-flags:a"), QStringLiteral("+bitexact"), output},
               output);
}

// The containers and codecs only FFmpeg reads here, small.
void writeFfmpegSeeds(const QDir& folder, const QString& stereoWave) {
    const auto encode = [&](const char* name, const QStringList& options) {
        encodeWithFfmpeg(stereoWave, options, folder.filePath(QString::fromLatin1(name)));
    };
    const QString c = QStringLiteral("-c:a");
    encode("aac.m4a", {c, QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k")});
    encode("aac.aac", {c, QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k")});
    encode("alac.m4a", {c, QStringLiteral("alac")});
    encode("wma.wma", {c, QStringLiteral("wmav2"), QStringLiteral("-b:a"), QStringLiteral("64k")});
    encode("wavpack.wv", {c, QStringLiteral("wavpack")});
    encode("tta.tta", {c, QStringLiteral("tta")});
    encode("flac.oga", {c, QStringLiteral("flac")});
    encode("opus.webm",
           {c, QStringLiteral("libopus"), QStringLiteral("-b:a"), QStringLiteral("32k")});
    encode("vorbis.mka", {c, QStringLiteral("libvorbis")});
    encode("speex.spx",
           {c, QStringLiteral("libspeex"), QStringLiteral("-ar"), QStringLiteral("16000")});
    encode("surround.ac3", {c, QStringLiteral("ac3"), QStringLiteral("-ac"), QStringLiteral("6")});
}

void writeStreamSeeds(const QDir& folder, const QString& lame) {
    const auto at = [&](const char* name) { return folder.filePath(QString::fromLatin1(name)); };
    writeBytes(at("program.wav"), programWave(tone(2000, 44100, 2), 44100, 2));
    writeSndfile(at("pcm16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 2000);
    writeSndfile(at("u8.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1, 1000);
    writeSndfile(at("pcm24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, 1000);
    // Beyond full scale: the clipping path.
    writeSndfile(at("float.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 1000, {}, 3.0);
    writeSndfile(at("ima.wav"), SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 22050, 1, 2000);
    writeSndfile(at("msadpcm.wav"), SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 22050, 2, 2000);
    writeSndfile(at("ulaw.wav"), SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, 1, 1000);
    writeSndfile(at("gsm.wav"), SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1, 1600);
    // More than two channels, with and without a channel map: the downmix.
    writeSndfile(at("surround.wav"), SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 48000, 6, 500,
                 {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                  SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT});
    writeSndfile(at("three.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 3, 500);
    writeSndfile(at("pcm.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2, 1000);
    writeSndfile(at("pcm.au"), SF_FORMAT_AU | SF_FORMAT_PCM_16, 44100, 1, 1000);
    writeSndfile(at("pcm.caf"), SF_FORMAT_CAF | SF_FORMAT_PCM_16, 44100, 2, 1000);
    writeSndfile(at("pcm.w64"), SF_FORMAT_W64 | SF_FORMAT_PCM_16, 44100, 2, 1000);
    writeSndfile(at("stereo.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 4000);
    writeSndfile(at("stereo.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 4000);
    writeSndfile(at("mono.opus"), SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1, 4800);
    fixOggSerial(at("stereo.ogg"));
    fixOggSerial(at("mono.opus"));

    // MP3 through lame: MPEG-1, -2 and -2.5, constant and variable bit rate,
    // with and without tags.
    QTemporaryDir scratch;
    const QString stereo = scratch.filePath(QStringLiteral("stereo.wav"));
    const QString voice = scratch.filePath(QStringLiteral("voice.wav"));
    const QString phone = scratch.filePath(QStringLiteral("phone.wav"));
    writeBytes(stereo, programWave(tone(11025, 44100, 2), 44100, 2));
    writeFfmpegSeeds(folder, stereo);
    writeBytes(voice, programWave(tone(5512, 22050, 1), 22050, 1));
    writeBytes(phone, programWave(tone(4000, 8000, 1), 8000, 1));
    runLame(lame, {QStringLiteral("-b"), QStringLiteral("128")}, stereo, at("cbr.mp3"));
    runLame(lame,
            {QStringLiteral("-b"), QStringLiteral("64"), QStringLiteral("--add-id3v2"),
             QStringLiteral("--tt"), QStringLiteral("Seed"), QStringLiteral("--ta"),
             QStringLiteral("Duetwave")},
            stereo, at("tagged.mp3"));
    runLame(lame, {QStringLiteral("-V"), QStringLiteral("6")}, voice, at("vbr-mpeg2.mp3"));
    runLame(lame, {QStringLiteral("-b"), QStringLiteral("8")}, phone, at("mpeg25.mp3"));
    // Damaged on purpose: cut inside a frame, and garbage in the middle.
    const QByteArray cbr = readBytes(at("cbr.mp3"));
    writeBytes(at("cut.mp3"), cbr.left(cbr.size() / 2 + 17));
    QByteArray garbled = cbr;
    for (int i = 0; i < 600 && cbr.size() / 2 + i < garbled.size(); ++i) {
        garbled[cbr.size() / 2 + i] = static_cast<char>((i * 37) & 0xFF);
    }
    writeBytes(at("garbled.mp3"), garbled);

    // The shapes other programs write: free format in all three layers, one
    // frame before each kind of trailing tag, MPEG inside RIFF WAVE, and a
    // stream that turns from mono to stereo.
    runLame(lame, {QStringLiteral("--freeformat"), QStringLiteral("-b"), QStringLiteral("200")},
            stereo, at("freeformat.mp3"));
    const QByteArray layerOne = duetwave::testing::layerOneFrames(20, 48000, 2, 440, 6);
    writeBytes(at("layer1.mp1"), layerOne);
    writeBytes(at("freeformat.mp1"), duetwave::testing::asFreeFormat(layerOne));
    writeBytes(at("freeformat-mono.mp1"),
               duetwave::testing::layerOneFrames(20, 32000, 1, 440, 0, 120));
    const QString plain = scratch.filePath(QStringLiteral("plain.mp3"));
    runLame(lame, {QStringLiteral("-t"), QStringLiteral("-b"), QStringLiteral("128")}, stereo,
            plain);
    const auto frames = duetwave::testing::splitFrames(readBytes(plain));
    if (frames.empty()) throw SeedFailure(QStringLiteral("no frames in ") + plain);
    writeBytes(at("oneframe-id3v1.mp3"), frames.front() + duetwave::testing::id3v1Tag());
    writeBytes(at("oneframe-ape.mp3"),
               frames.front() + duetwave::testing::apeTag(false) + duetwave::testing::id3v1Tag());
    writeBytes(at("oneframe-lyrics.mp3"),
               frames.front() + duetwave::testing::lyrics3v2Tag() + duetwave::testing::id3v1Tag());
    writeBytes(at("riff-layer3.wav"),
               duetwave::testing::mpegInRiffWave(cbr, duetwave::kWaveFormatMpegLayer3, 44100, 2));
    writeBytes(at("riff-layer1.mp3"),
               duetwave::testing::mpegInRiffWave(layerOne, duetwave::kWaveFormatMpeg, 48000, 2));
    const QString mono = scratch.filePath(QStringLiteral("mono.wav"));
    const QString monoMp3 = scratch.filePath(QStringLiteral("mono.mp3"));
    writeBytes(mono, programWave(tone(11025, 44100, 1), 44100, 1));
    runLame(lame, {QStringLiteral("-t")}, mono, monoMp3);
    writeBytes(at("mono-then-stereo.mp3"), readBytes(monoMp3) + readBytes(plain));
}

// ProTracker cells: sample, period, effect and its parameter.
void putModCell(QByteArray& pattern, int row, int channel, int channels, int sample, int period,
                int effect, int parameter) {
    const int at = (row * channels + channel) * 4;
    pattern[at] = static_cast<char>((sample & 0xF0) | ((period >> 8) & 0x0F));
    pattern[at + 1] = static_cast<char>(period & 0xFF);
    pattern[at + 2] = static_cast<char>(((sample & 0x0F) << 4) | (effect & 0x0F));
    pattern[at + 3] = static_cast<char>(parameter & 0xFF);
}

// A ProTracker module: 31 sample slots (the first two used), the order list,
// the format tag, the patterns and the sample data.
QByteArray protrackerModule(const char* tag, int channels, const std::vector<int>& orders,
                            const std::vector<QByteArray>& patterns) {
    const QByteArray square = [] {
        QByteArray data;
        for (int i = 0; i < 64; ++i) data.append(static_cast<char>(i < 32 ? 100 : -100));
        return data;
    }();
    const QByteArray saw = [] {
        QByteArray data;
        for (int i = 0; i < 128; ++i) data.append(static_cast<char>(i * 2 - 128));
        return data;
    }();
    if (std::strlen(tag) != 4 || channels < 1) throw SeedFailure(QStringLiteral("bad module tag"));
    QByteArray mod(1084, '\0');
    mod.replace(0, 9, "fuzz seed");
    const auto putSample = [&](int slot, const char* name, int bytes, int loopStart,
                               int loopBytes) {
        char* sample = mod.data() + 20 + 30 * slot;
        std::memcpy(sample, name, std::strlen(name));
        sample[22] = static_cast<char>((bytes / 2) >> 8);
        sample[23] = static_cast<char>((bytes / 2) & 0xFF);
        sample[24] = 0;   // finetune
        sample[25] = 64;  // volume
        sample[26] = static_cast<char>((loopStart / 2) >> 8);
        sample[27] = static_cast<char>((loopStart / 2) & 0xFF);
        sample[28] = static_cast<char>((loopBytes / 2) >> 8);
        sample[29] = static_cast<char>((loopBytes / 2) & 0xFF);
    };
    const auto squareBytes = static_cast<int>(square.size());
    putSample(0, "square", squareBytes, 0, squareBytes);
    putSample(1, "saw", static_cast<int>(saw.size()), 32, 64);
    mod[950] = static_cast<char>(orders.size());
    mod[951] = 127;
    for (std::size_t i = 0; i < orders.size(); ++i)
        mod[952 + static_cast<int>(i)] = static_cast<char>(orders[i]);
    mod.replace(1080, 4, tag);
    for (const QByteArray& pattern : patterns) mod += pattern;
    return mod + square + saw;
}

QByteArray emptyModPattern(int channels) {
    return QByteArray(64 * channels * 4, '\0');
}

// A small XM module: two channels, one pattern, one instrument of one looping
// 16-bit sample with a volume envelope.
QByteArray extendedModule() {
    QByteArray xm("Extended Module: ");
    xm += QByteArray("fuzz seed").leftJustified(20, '\0');
    xm += '\x1a';
    xm += QByteArray("Duetwave seedgen").leftJustified(20, '\0');
    const auto put16 = [](QByteArray& to, int value) {
        to.append(static_cast<char>(value & 0xFF));
        to.append(static_cast<char>((value >> 8) & 0xFF));
    };
    const auto put32 = [](QByteArray& to, std::int32_t value) { to += littleEndian32(value); };
    put16(xm, 0x0104);
    QByteArray header;
    put32(header, 276);
    put16(header, 2);    // song length in orders
    put16(header, 0);    // restart position
    put16(header, 2);    // channels
    put16(header, 1);    // patterns
    put16(header, 1);    // instruments
    put16(header, 1);    // linear frequency table
    put16(header, 6);    // speed
    put16(header, 125);  // tempo
    QByteArray orders(256, '\0');
    header += orders;
    xm += header;

    // Unpacked cells of five bytes: note, instrument, volume, effect, parameter.
    QByteArray cells(16 * 2 * 5, '\0');
    const auto cell = [&](int row, int channel, int note, int effect, int parameter) {
        char* at = cells.data() + (row * 2 + channel) * 5;
        at[0] = static_cast<char>(note);
        at[1] = 1;
        at[3] = static_cast<char>(effect);
        at[4] = static_cast<char>(parameter);
    };
    cell(0, 0, 49, 0, 0);       // C-4
    cell(4, 1, 56, 0x4, 0x44);  // vibrato
    cell(8, 0, 61, 0xA, 0x0F);  // volume slide down
    cell(12, 1, 97, 0, 0);      // key off
    QByteArray pattern;
    put32(pattern, 9);
    pattern += '\0';
    put16(pattern, 16);
    put16(pattern, static_cast<int>(cells.size()));
    xm += pattern + cells;

    QByteArray instrument;
    put32(instrument, 263);
    instrument += QByteArray("tone").leftJustified(22, '\0');
    instrument += '\0';
    put16(instrument, 1);  // samples
    put32(instrument, 40);
    instrument += QByteArray(96, '\0');  // every note plays sample 0
    QByteArray envelope;                 // volume points: (0, 64), (20, 32), (60, 0)
    for (auto [tick, level] : {std::pair{0, 64}, {20, 32}, {60, 0}}) {
        put16(envelope, tick);
        put16(envelope, level);
    }
    instrument += envelope.leftJustified(48, '\0');
    instrument += QByteArray(48, '\0');  // panning envelope
    instrument += '\x03';                // volume points
    instrument += '\0';                  // panning points
    instrument += QByteArray("\x01\x00\x02\x00\x00\x00", 6);
    instrument += '\x01';  // volume envelope on
    instrument += '\0';
    instrument += QByteArray(4, '\0');  // vibrato
    put16(instrument, 256);             // fadeout
    instrument += QByteArray(22, '\0');
    const int sampleFrames = 64;
    put32(instrument, sampleFrames * 2);
    put32(instrument, 0);
    put32(instrument, sampleFrames * 2);
    instrument += '\x40';  // volume
    instrument += '\0';    // finetune
    instrument += '\x11';  // forward loop, 16-bit
    instrument += '\x80';  // panning
    instrument += '\0';    // relative note
    instrument += '\0';
    instrument += QByteArray("sine").leftJustified(22, '\0');
    // The samples are stored as differences from the previous one.
    std::int16_t previous = 0;
    for (int i = 0; i < sampleFrames; ++i) {
        const auto value = static_cast<std::int16_t>(
            std::lround(16000 * std::sin(2 * std::numbers::pi * i / sampleFrames)));
        put16(instrument, static_cast<std::int16_t>(value - previous));
        previous = value;
    }
    xm += instrument;
    return xm;
}

void writeModuleSeeds(const QDir& folder) {
    const auto at = [&](const char* name) { return folder.filePath(QString::fromLatin1(name)); };
    // One note of a looping square wave.
    QByteArray plain = emptyModPattern(4);
    putModCell(plain, 0, 0, 4, 1, 428, 0, 0);
    writeBytes(at("plain.mod"), protrackerModule("M.K.", 4, {0}, {plain}));

    // Eight channels and the common effects; the second pattern jumps back to
    // the first, which the player must not follow for ever.
    QByteArray effects = emptyModPattern(8);
    putModCell(effects, 0, 0, 8, 1, 428, 0x0, 0x37);   // arpeggio
    putModCell(effects, 0, 1, 8, 2, 214, 0x4, 0x48);   // vibrato
    putModCell(effects, 4, 2, 8, 2, 320, 0x3, 0x10);   // tone portamento
    putModCell(effects, 8, 3, 8, 1, 570, 0xA, 0x0F);   // volume slide
    putModCell(effects, 12, 4, 8, 2, 254, 0x9, 0x10);  // sample offset
    putModCell(effects, 16, 5, 8, 1, 190, 0xE, 0x93);  // retrigger
    putModCell(effects, 20, 6, 8, 2, 480, 0xF, 0x03);  // speed 3
    putModCell(effects, 31, 7, 8, 0, 0, 0xD, 0x00);    // pattern break
    QByteArray jump = emptyModPattern(8);
    putModCell(jump, 0, 0, 8, 2, 302, 0x1, 0x04);  // portamento up
    putModCell(jump, 8, 1, 8, 1, 302, 0xB, 0x00);  // position jump to the start
    writeBytes(at("effects.mod"), protrackerModule("8CHN", 8, {0, 1}, {effects, jump}));

    // The slowest speed and tempo over 128 orders: about five hours of song,
    // far past any ceiling on rendering.
    QByteArray slow = emptyModPattern(4);
    putModCell(slow, 0, 0, 4, 1, 428, 0xF, 0x1F);
    putModCell(slow, 0, 1, 4, 0, 0, 0xF, 0x20);
    writeBytes(at("hours.mod"), protrackerModule("M.K.", 4, std::vector<int>(128, 0), {slow}));

    writeBytes(at("small.xm"), extendedModule());
    // Sample data that chains like MPEG frames: a module all the same.
    writeBytes(at("frames-in-samples.669"), duetwave::testing::composer669Module(
                                                duetwave::testing::pulseWaveLikeFrames(8, false)));
}

// Each seed must open in the target it feeds; otherwise it seeds nothing.
void checkSeeds(const QDir& folder, bool asModule) {
    duetwave::LocalFiles files;
    const auto layer = duetwave::testing::readyDecodingLayer(files);
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        const QString path = folder.filePath(name);
        const DWORD channel =
            asModule
                ? layer->BASS_MusicLoad(0, path.utf16(), 0, 0,
                                        duetwave::BASS_MUSIC_DECODE | duetwave::BASS_UNICODE, 0)
                : layer->BASS_StreamCreateFile(
                      0, path.utf16(), 0, 0, duetwave::BASS_STREAM_DECODE | duetwave::BASS_UNICODE);
        if (channel == 0) throw SeedFailure(QStringLiteral("the decoding layer refuses ") + path);
        layer->BASS_ChannelFree(channel);
    }
}

// Streams long enough for a decoder to start further on in them, of every
// kind where it may: MPEG-1, -2 and -2.5 layer III (the reservoir in heavy
// use, with check words), layer II, FLAC, WavPack with its block checksums,
// Vorbis.
void writeStartSeeds(const QDir& folder, const QString& lame) {
    QTemporaryDir scratch;
    const auto at = [&](const char* name) { return folder.filePath(QString::fromLatin1(name)); };
    const auto wave = [&](const char* name, int seconds, int sampleRateHz, int channels) {
        const QString path = scratch.filePath(QString::fromLatin1(name));
        writeBytes(path, programWave(tone(seconds * sampleRateHz, sampleRateHz, channels),
                                     sampleRateHz, channels));
        return path;
    };
    const QString cd = wave("cd.wav", 3, 44100, 2);
    const QString voice = wave("voice.wav", 8, 22050, 1);
    const QString phone = wave("phone.wav", 10, 8000, 1);
    runLame(lame, {QStringLiteral("-b"), QStringLiteral("96"), QStringLiteral("-p")}, cd,
            at("mpeg1.mp3"));
    runLame(lame,
            {QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("-m"), QStringLiteral("s")},
            wave("low.wav", 8, 22050, 2), at("mpeg2.mp3"));
    runLame(lame, {QStringLiteral("-V"), QStringLiteral("7"), QStringLiteral("-p")}, voice,
            at("mpeg2-vbr.mp3"));
    runLame(lame, {QStringLiteral("-b"), QStringLiteral("16")}, phone, at("mpeg25.mp3"));
    const auto encode = [&](const QString& input, const char* name, const QStringList& options) {
        encodeWithFfmpeg(input, options, at(name));
    };
    const QString c = QStringLiteral("-c:a");
    encode(cd, "layer2.mp2",
           {c, QStringLiteral("mp2"), QStringLiteral("-b:a"), QStringLiteral("128k")});
    encode(voice, "flac.flac", {c, QStringLiteral("flac")});
    encode(cd, "vorbis.ogg",
           {c, QStringLiteral("libvorbis"), QStringLiteral("-q:a"), QStringLiteral("0")});
    runEncoder(QStringLiteral("wavpack"),
               {QStringLiteral("-q"), QStringLiteral("-y"), QStringLiteral("--blocksize=2048"),
                voice, QStringLiteral("-o"), at("blocks.wv")},
               at("blocks.wv"));
    fixOggSerial(at("vorbis.ogg"));
}

QDir makeFolder(const QString& base, const char* name) {
    const QString path = QDir(base).filePath(QString::fromLatin1(name));
    if (!QDir().mkpath(path)) throw SeedFailure(QStringLiteral("cannot make ") + path);
    return QDir(path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: fuzz_seedgen OUTPUT_FOLDER [LAME]\n");
        return 2;
    }
    const QString base = QFile::decodeName(argv[1]);
    const QString lame = argc == 3 ? QFile::decodeName(argv[2]) : QStringLiteral("lame");
    try {
        writeMergeSeeds(makeFolder(base, "merge"));
        const QDir stream = makeFolder(base, "stream");
        writeStreamSeeds(stream, lame);
        checkSeeds(stream, false);
        const QDir start = makeFolder(base, "start");
        writeStartSeeds(start, lame);
        checkSeeds(start, false);
        const QDir module = makeFolder(base, "module");
        writeModuleSeeds(module);
        checkSeeds(module, true);
    } catch (const SeedFailure& failure) {
        std::fprintf(stderr, "fuzz_seedgen: %s\n", qPrintable(failure.what()));
        return 1;
    }
    return 0;
}
