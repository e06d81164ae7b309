/*
 * Builds test inputs in memory and on disk: deterministic sample streams, 44-byte WAV files, MP3
 * files made by the real encoder, ProTracker modules, ID3-only files and greyscale PNGs. It also
 * reads WAV headers and samples back and checks pitch by counting zero crossings. WAV bytes pass
 * from waveBytes through pcmWaveBytes into pcmWaveHeader, which fills the shared layout structs,
 * and writeAll puts them on disk. File helpers report problems through gtest, so a failure shows
 * up in the test that called them instead of being thrown.
 */
#include "tests/support/audiofixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/files/wavelayout.h"
#include "tests/support/mpegfixtures.h"

namespace duetwave::testing {

std::vector<std::int16_t> scrambledValues(std::size_t count, std::uint32_t seed) {
    std::vector<std::int16_t> values(count);
    for (auto& value : values) {
        // Linear congruential step; the next line keeps the upper 16 bits, which vary more than
        // the low ones, as a signed value, so the output reaches both signs across the whole
        // range.
        seed = seed * 1664525u + 1013904223u;
        value = static_cast<std::int16_t>(seed >> 16);
    }
    return values;
}

std::vector<std::int16_t> sineTone(double seconds, int sampleRateHz, int channels,
                                   double frequencyHz, double amplitude) {
    // Frames are rounded, not truncated: 0.5 s at 44100 Hz gives 22050 frames, and 44100 samples
    // in stereo.
    const auto frameCount = static_cast<std::size_t>(std::lround(seconds * sampleRateHz));
    std::vector<std::int16_t> samples(frameCount * static_cast<std::size_t>(channels));
    for (std::size_t frame = 0; frame < frameCount; ++frame) {
        const double phase =
            2.0 * std::numbers::pi * frequencyHz * static_cast<double>(frame) / sampleRateHz;
        // Amplitude 0.5 peaks at lround(16383.5) = 16384; every channel of a frame gets the same
        // value.
        const auto value =
            static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(phase)));
        for (int c = 0; c < channels; ++c) {
            samples[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                value;
        }
    }
    return samples;
}

std::vector<std::int16_t> chirpTone(double seconds, int sampleRateHz) {
    const auto frameCount = static_cast<std::size_t>(std::lround(seconds * sampleRateHz));
    std::vector<std::int16_t> samples;
    samples.reserve(frameCount * 2);
    for (std::size_t frame = 0; frame < frameCount; ++frame) {
        const double t = static_cast<double>(frame) / sampleRateHz;
        // The phase is startHz·t + (200/seconds)·t², so the frequency, its derivative, is startHz
        // + 400·t/seconds: 300 to 700 Hz on the left and 500 to 900 Hz on the right, at about half
        // of full scale.
        const double sweep = 200.0 / seconds * t * t;  // 400 Hz higher at the end
        for (const double startHz : {300.0, 500.0}) {
            samples.push_back(static_cast<std::int16_t>(
                std::lround(16383.0 * std::sin(2 * std::numbers::pi * (startHz * t + sweep)))));
        }
    }
    return samples;
}

std::vector<std::int16_t> music(double seconds, int sampleRateHz, int channels, double pitch) {
    // Unlike sineTone, frames are truncated here.
    const auto frames = static_cast<std::size_t>(seconds * sampleRateHz);
    std::vector<std::int16_t> samples(frames * static_cast<std::size_t>(channels));
    // The noise seed comes from pitch, so the same arguments always give the same hiss.
    std::uint32_t noise = static_cast<std::uint32_t>(pitch);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRateHz;
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1103515245u + 12345u;
            // Each channel sits 70 Hz above the one before and wobbles ±50 Hz, and the swell
            // factor stays between 0.2 and 1.0. With the hiss of at most ±0.02, peaks stay under
            // 0.32 of full scale and can't overflow int16.
            const double tone =
                0.3 * std::sin(2 * std::numbers::pi * (pitch + 70 * c + 50 * std::sin(t)) * t) *
                (0.6 + 0.4 * std::sin(2 * M_PI * 0.9 * t));
            const double hiss = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * 0.04;
            samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<std::int16_t>(std::lrint((tone + hiss) * 32767));
        }
    }
    return samples;
}

QByteArray waveBytes(const std::vector<std::int16_t>& samples, int sampleRateHz, int channels) {
    QByteArray sampleBytes;
    sampleBytes.reserve(static_cast<qsizetype>(samples.size() * 2));
    for (std::int16_t s : samples) {
        std::uint8_t le[2];
        // Bytes are written little-endian whatever the host's byte order, as WAV requires.
        putLittleEndian16(le, s);
        sampleBytes.append(static_cast<char>(le[0]));
        sampleBytes.append(static_cast<char>(le[1]));
    }
    return pcmWaveBytes(sampleBytes, sampleRateHz, channels, 16);
}

void writeWave(const QString& path, const std::vector<std::int16_t>& samples, int sampleRateHz,
               int channels) {
    writeAll(path, waveBytes(samples, sampleRateHz, channels));
}

void writeMp3Tone(const QString& path, double seconds, int sampleRateHz, int channels,
                  double frequencyHz) {
    const QByteArray mp3 = lameTone(seconds, sampleRateHz, channels, frequencyHz);
    // A fatal assertion here returns only from this function; the caller keeps running unless it
    // checks for a fatal failure.
    ASSERT_FALSE(mp3.isEmpty()) << "lame wrote nothing";
    writeAll(path, mp3);
}

namespace {

QByteArray protrackerTune(int orders, bool slowest) {
    // 1084 bytes is the fixed ProTracker head: a 20-byte title, 31 sample records of 30 bytes,
    // song length, restart byte, a 128-entry order table and the four-byte tag at 1080.
    QByteArray mod(1084, '\0');
    mod.replace(0, 8, "testtune");
    // Sample 1: 64 bytes of square wave, looped whole, full volume.
    char* sample = mod.data() + 20;
    std::memcpy(sample, "square", 6);
    sample[22] = 0;
    sample[23] = 32;  // length in words, big-endian
    sample[25] = 64;  // volume
    sample[26] = 0;
    sample[27] = 0;  // repeat start
    sample[28] = 0;
    sample[29] = 32;                       // repeat length in words
    // The order table stays all zero, so each of the orders entries names pattern 0.
    mod[950] = static_cast<char>(orders);  // song length; every order plays pattern 0
    mod[951] = 127;
    mod.replace(1080, 4, "M.K.");
    // One pattern holds 64 rows of 4 channels of 4-byte cells.
    QByteArray pattern(64 * 4 * 4, '\0');
    // Row 0, channel 0: sample 1 at period 428.
    pattern[0] = 0x01;
    pattern[1] = static_cast<char>(0xAC);
    pattern[2] = 0x10;
    if (slowest) {
        // Byte 2's low nibble is now effect F, and byte 3 gives its parameter 0x1F.
        pattern[2] = 0x1F;  // and speed 31 ticks a row
        pattern[3] = 0x1F;
    }
    mod.append(pattern);
    // The sample data follows the pattern: 32 bytes at +100, then 32 at -100, matching the 32-word
    // length above.
    for (int i = 0; i < 64; ++i) {
        mod.append(static_cast<char>(i < 32 ? 100 : -100));
    }
    return mod;
}

}  // namespace

QByteArray tinyModule() {
    return protrackerTune(1, false);
}

QByteArray longModule(int orders) {
    return protrackerTune(orders, true);
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // This is a non-fatal failure, so the test goes on with an empty array.
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return file.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // ASSERT inside a void helper returns early without writing, while the failure is recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QString writeFakeEncoder(const QString& folder, const QByteArray& body) {
    const QString path = QDir(folder).filePath(QStringLiteral("lame"));
    // The shebang goes in front, so body must be plain shell lines.
    writeAll(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
    return path;
}

std::vector<std::int16_t> waveSamples(const QString& path) {
    const QByteArray bytes = readAll(path);
    std::vector<std::int16_t> samples;
    if (bytes.size() < kWaveHeaderBytes) return samples;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    // A stream's header declares 0xFFFFFFFF: as much as there is.
    const std::int64_t declared = getLittleEndianU32(raw + kDataSizeOffset);
    const std::int64_t present = bytes.size() - kWaveHeaderBytes;
    const std::int64_t dataBytes = std::min(declared, present);
    samples.reserve(static_cast<std::size_t>(dataBytes / 2));
    // The i + 1 bound drops an odd trailing byte.
    for (std::int64_t i = 0; i + 1 < dataBytes; i += 2) {
        samples.push_back(getLittleEndian16(raw + kWaveHeaderBytes + i));
    }
    return samples;
}

double WaveFacts::seconds() const {
    // A zero channel count or rate gives 0 and avoids dividing by zero; 88200 samples of stereo at
    // 44100 Hz give 1.0 s.
    return channels * sampleRateHz == 0
               ? 0
               : static_cast<double>(samples.size()) / channels / sampleRateHz;
}

WaveFacts readWaveFacts(const QString& path) {
    const QByteArray bytes = readAll(path);
    WaveFacts facts;
    facts.fileBytes = bytes.size();
    // A file shorter than the header leaves every field but fileBytes at zero.
    if (bytes.size() < kWaveHeaderBytes) return facts;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    // Each field is read at its fixed offset in the 44-byte layout.
    facts.riffSize = getLittleEndian32(raw + 4);
    facts.channels = getLittleEndian16(raw + 22);
    facts.sampleRateHz = getLittleEndian32(raw + 24);
    facts.byteRate = getLittleEndian32(raw + 28);
    facts.blockAlign = getLittleEndian16(raw + 32);
    facts.bitsPerSample = getLittleEndian16(raw + 34);
    facts.dataSizeBytes = getLittleEndian32(raw + kDataSizeOffset);
    // The samples come from a second read of the file, capped the same way as in waveSamples.
    facts.samples = waveSamples(path);
    return facts;
}

void writeSoundFile(const QString& path, const std::vector<std::int16_t>& samples, int sampleRateHz,
                    int channels, int format) {
    SF_INFO info{};
    info.samplerate = sampleRateHz;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    // With a null handle, sf_strerror reports why opening failed; the assertion returns before
    // sf_close.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // sf_write_short counts interleaved items, not frames, so the full sample count is expected
    // back.
    EXPECT_EQ(sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

double zeroCrossingFrequency(const std::vector<std::int16_t>& interleaved, int channels,
                             int channel, int sampleRateHz) {
    std::size_t crossings = 0;
    std::size_t frames = interleaved.size() / static_cast<std::size_t>(channels);
    for (std::size_t f = 1; f < frames; ++f) {
        const int before = interleaved[(f - 1) * channels + channel];
        const int now = interleaved[f * channels + channel];
        // Zero counts as non-negative, so touching zero from below counts as one crossing.
        if ((before < 0 && now >= 0) || (before >= 0 && now < 0)) ++crossings;
    }
    if (frames == 0) return 0;
    // Each cycle crosses twice: 880 crossings over 44100 frames at 44100 Hz give 440 Hz.
    return static_cast<double>(crossings) / 2.0 * sampleRateHz / static_cast<double>(frames);
}

QByteArray pcmWaveHeader(std::int32_t dataBytes, int sampleRateHz, int channels, int bitsPerSample,
                         int formatTag) {
    const int bytesPerFrame = channels * bitsPerSample / 8;
    RiffHeader riff;
    // The RIFF size excludes its own 8-byte "RIFF"+size prefix: 44 − 8 = 36 header bytes plus the
    // data.
    riff.riffSize = dataBytes + 36;
    FormatChunk format;
    format.formatTag = static_cast<std::int16_t>(formatTag);
    format.channels = static_cast<std::int16_t>(channels);
    format.sampleRateHz = sampleRateHz;
    format.blockAlign = static_cast<std::int16_t>(bytesPerFrame);
    // Stereo 16-bit at 44100 Hz gives blockAlign 4 and byteRate 176400.
    format.byteRate = sampleRateHz * bytesPerFrame;
    format.bitsPerSample = static_cast<std::int16_t>(bitsPerSample);
    DataChunkHeader data;
    data.dataSizeBytes = dataBytes;
    const auto header = serializeWaveHeader(riff, format, data);
    return QByteArray(reinterpret_cast<const char*>(header.data()), kWaveHeaderBytes);
}

QByteArray pcmWaveBytes(const QByteArray& sampleBytes, int sampleRateHz, int channels,
                        int bitsPerSample, int formatTag) {
    // The header declares exactly as many data bytes as follow it.
    return pcmWaveHeader(static_cast<std::int32_t>(sampleBytes.size()), sampleRateHz, channels,
                         bitsPerSample, formatTag) +
           sampleBytes;
}

QByteArray noiseBytes(int countBytes, std::uint32_t seed) {
    QByteArray bytes(countBytes, '\0');
    std::uint32_t state = seed;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // Each byte takes bits 16 to 23 of the state.
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

QByteArray id3OnlyBytes(int bodyBytes) {
    // This is the ten-byte ID3v2 header: the tag, version 3.0 and no flags, followed by four size
    // bytes.
    QByteArray tag("ID3\x03\x00\x00", 6);
    // Four 7-bit groups, most significant first, keep every size byte's top bit clear: 300 becomes
    // 0, 0, 2, 44.
    for (int shift = 21; shift >= 0; shift -= 7) {
        tag.append(static_cast<char>((bodyBytes >> shift) & 0x7F));  // syncsafe size
    }
    return tag + QByteArray(bodyBytes, '\0');
}

namespace {

QByteArray bigEndian32(std::uint32_t value) {
    // PNG stores its integers most significant byte first.
    const char bytes[] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                          static_cast<char>(value >> 8), static_cast<char>(value)};
    return QByteArray(bytes, 4);
}

std::uint32_t crc32Of(const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<std::uint8_t>(byte);
        // The reflected CRC-32 polynomial PNG uses; 0u − (crc & 1) is all ones exactly when the
        // low bit is set, so it XORs without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const char* type, const QByteArray& data) {
    // The CRC covers type and data, and the length counts data only.
    const QByteArray typed = QByteArray(type, 4) + data;
    return bigEndian32(static_cast<std::uint32_t>(data.size())) + typed +
           bigEndian32(crc32Of(typed));
}

}  // namespace

QByteArray pngBytes(int widthPixels, int heightPixels) {
    const QByteArray header = bigEndian32(static_cast<std::uint32_t>(widthPixels)) +
                              bigEndian32(static_cast<std::uint32_t>(heightPixels)) +
                              QByteArray("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
    QByteArray rows;
    for (int y = 0; y < heightPixels; ++y) {
        rows.append('\0');  // no filter
        // Each row starts with filter byte 0 so pixels are stored raw; values wrap past 255, e.g.
        // pixel (2,1) is 40.
        for (int x = 0; x < widthPixels; ++x) rows.append(static_cast<char>(x * 16 + y * 8));
    }
    // qCompress puts the length in front of the zlib stream PNG wants.
    const QByteArray zlibStream = qCompress(rows).mid(4);
    // The signature comes first, then IHDR, the single IDAT and an empty IEND, in the order PNG
    // demands.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", zlibStream) + pngChunk("IEND", QByteArray());
}

}  // namespace duetwave::testing
