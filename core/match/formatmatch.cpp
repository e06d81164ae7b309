/*
 * Brings two WAV files to a common format by rewriting the ones that differ. matchWaveFormats
 * reads both formats through inspect and parseFormatChunk, picks the target with commonFormat, and
 * calls convertWave for each file that differs from it in rate, channels, bit depth or float
 * samples. convertWave reads the data chunk in blocks, turns the samples into floats with toFloat,
 * and pushes them into a FormatConverter. The converter's sink is a DataWriter that appends 16-bit
 * values after room left for the header. The header needs the final data size, so it is written
 * last, and only then is the replacement committed over the original.
 */
#include "core/match/formatmatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/decoders/decodedinput.h"
#include "core/files/riffwave.h"
#include "core/files/wavelayout.h"
#include "core/floor/failure.h"
#include "core/match/formatconverter.h"
#include "core/pipeline/stage.h"

namespace duetwave {
namespace {

// The source is read this many frames per block, which also sets how often convertWave yields and
// checks for a stop.
constexpr std::size_t kFramesPerRead = 16384;
constexpr int kTargetBitsPerSample = 16;

struct WaveSource {
    WaveFormat format;
    std::int64_t dataOffsetBytes = 0;
    std::int64_t dataSizeBytes = 0;  // as declared; reading also stops where the file ends

    // Whole bytes per sample times channels, so 24-bit stereo gives 6.
    int bytesPerFrame() const { return format.channels * (format.bitsPerSample / 8); }
};

RuntimeFailure notPcmWave(const QString& path, const char* reason) {
    return RuntimeFailure(
        errnum::kInvalidFileFormat,
        QStringLiteral("Not a PCM WAV file (%1)").arg(QString::fromLatin1(reason)), path);
}

// Reads the fmt fields at their fixed offsets: channels at 2, sample rate at 4, bits per sample at
// 14.
WaveFormat parseFormatChunk(std::span<const std::uint8_t> chunk, const QString& path) {
    if (chunk.size() < 16) throw notPcmWave(path, "format chunk too short");
    const std::uint16_t formatTag = waveFormatTag(chunk);
    WaveFormat format;
    format.channels = getLittleEndianU16(chunk.data() + 2);
    // The rate is capped at 2^30 so it fits an int; a stored 4000000000, for example, reads as
    // 1073741824.
    format.sampleRateHz =
        static_cast<int>(std::min<std::uint32_t>(getLittleEndianU32(chunk.data() + 4), 1u << 30));
    format.bitsPerSample = getLittleEndianU16(chunk.data() + 14);
    format.isFloat = formatTag == kWaveFormatFloat;
    const int bits = format.bitsPerSample;
    // Accepts only integer PCM of 8, 16, 24 or 32 bits and 32-bit float; anything else, such as a
    // PCM tag with 12 bits, is refused.
    const bool integerPcm =
        formatTag == kWaveFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floatPcm = format.isFloat && bits == 32;
    if (!integerPcm && !floatPcm) throw notPcmWave(path, "unsupported sample format");
    if (format.channels < 1 || format.channels > 16)
        throw notPcmWave(path, "unsupported channel count");
    if (format.sampleRateHz < 1000) throw notPcmWave(path, "unsupported sample rate");
    return format;
}

WaveSource inspect(OpenFile& file, const QString& path) {
    const WaveChunks chunks = findWaveChunks(readerOf(file), file.sizeBytes());
    switch (chunks.problem) {
        case WaveChunks::Problem::NotRiffWave:
            throw notPcmWave(path, "no RIFF WAVE header");
        case WaveChunks::Problem::NoFormat:
            throw notPcmWave(path, "no format chunk");
        case WaveChunks::Problem::NoData:
            throw notPcmWave(path, "no data chunk");
        case WaveChunks::Problem::None:
            break;
    }
    // Reads at most 40 bytes of the fmt chunk, and anything beyond them is ignored.
    std::array<std::uint8_t, 40> body{};
    const auto wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(chunks.formatBytes, body.size()));
    const std::int64_t got = file.readAt(chunks.formatOffsetBytes, std::span(body).first(wanted));
    WaveSource source;
    // Only the bytes actually read are parsed, so a file that ends inside the chunk fails as too
    // short.
    source.format = parseFormatChunk(std::span(body).first(static_cast<std::size_t>(got)), path);
    source.dataOffsetBytes = chunks.dataOffsetBytes;
    source.dataSizeBytes = chunks.dataBytes;
    return source;
}

// Turns a WAV file's sample bytes into the converter's floats.
void toFloat(const std::uint8_t* raw, std::size_t sampleCount, const WaveFormat& format,
             float* into) {
    switch (format.bitsPerSample) {
        case 8:
            // 8-bit WAV samples are unsigned around 128: 0 gives -1, 128 gives 0 and 255 gives
            // about 0.992.
            for (std::size_t i = 0; i < sampleCount; ++i) into[i] = (raw[i] - 128) / 128.0f;
            break;
        case 16:
            for (std::size_t i = 0; i < sampleCount; ++i) {
                into[i] = getLittleEndian16(raw + 2 * i) / 32768.0f;
            }
            break;
        case 24:
            for (std::size_t i = 0; i < sampleCount; ++i) {
                const std::uint8_t* at = raw + 3 * i;
                // The three bytes fill the top of a 32-bit word, so the sign comes from the last
                // byte. Bytes 00 00 80 give 0x80000000, read as -2^31, which becomes -1.
                const auto bits =
                    static_cast<std::uint32_t>(at[0] << 8 | at[1] << 16 | at[2] << 24);
                into[i] = static_cast<float>(static_cast<std::int32_t>(bits) / 2147483648.0);
            }
            break;
        default:
            for (std::size_t i = 0; i < sampleCount; ++i) {
                if (format.isFloat) {
                    const std::uint32_t bits = getLittleEndianU32(raw + 4 * i);
                    // Float samples are copied bit for bit, with no scaling or clipping to -1..1.
                    std::memcpy(&into[i], &bits, sizeof bits);
                } else {
                    into[i] = static_cast<float>(getLittleEndian32(raw + 4 * i) / 2147483648.0);
                }
            }
            break;
    }
}

// Appends converted frames to the new file's data.
class DataWriter {
  public:
    DataWriter(OpenFile& out, const QString& path) : out_(out), path_(path) {}

    void write(std::span<const std::int16_t> values) {
        bytes_.resize(values.size() * 2);
        for (std::size_t i = 0; i < values.size(); ++i) {
            putLittleEndian16(bytes_.data() + 2 * i, values[i]);
        }
        // The limit is checked before writing, so the file never holds data past
        // kMaxWaveDataBytes.
        if (dataSizeBytes_ + static_cast<std::int64_t>(bytes_.size()) > kMaxWaveDataBytes) {
            throw inputTooLong(path_);
        }
        // Data starts after kWaveHeaderBytes, and the header is written at offset 0 once the size
        // is known.
        out_.writeAt(kWaveHeaderBytes + dataSizeBytes_, bytes_);
        dataSizeBytes_ += static_cast<std::int64_t>(bytes_.size());
    }

    std::int32_t dataSizeBytes() const { return static_cast<std::int32_t>(dataSizeBytes_); }

  private:
    OpenFile& out_;
    // This refers to the caller's path, which must outlive the writer.
    const QString& path_;
    std::vector<std::uint8_t> bytes_;
    std::int64_t dataSizeBytes_ = 0;
};

// Rewrites the file at path in the target format, replacing it only once the
// new content is complete; a stop leaves it as it was.
void convertWave(const QString& path, const PcmFormat& target, const StageContext& context) {
    auto file = context.files.openForReading(path);
    const WaveSource source = inspect(*file, path);
    const int sourceChannels = source.format.channels;

    // Nothing replaces the original until commitOverOwnFile below, so any throw before then, a
    // stop included, leaves the original file as it was.
    const std::unique_ptr<ReplacementFile> out = context.files.replace(path);
    DataWriter writer(out->file(), path);
    FormatConverter converter(
        {source.format.sampleRateHz, sourceChannels}, target, path,
        [&writer](std::span<const std::int16_t> values) { writer.write(values); });

    const auto bytesPerFrame = static_cast<std::size_t>(source.bytesPerFrame());
    std::vector<std::uint8_t> raw(kFramesPerRead * bytesPerFrame);
    std::vector<float> samples(kFramesPerRead * static_cast<std::size_t>(sourceChannels));
    std::int64_t offsetBytes = source.dataOffsetBytes;
    std::int64_t remainingBytes = source.dataSizeBytes;
    // The loop runs while at least one whole frame of declared data is left, so a trailing partial
    // frame is never converted.
    while (remainingBytes >= static_cast<std::int64_t>(bytesPerFrame)) {
        const auto wantedBytes = static_cast<std::size_t>(
            std::min<std::int64_t>(remainingBytes, static_cast<std::int64_t>(raw.size())));
        const auto gotBytes =
            static_cast<std::size_t>(file->readAt(offsetBytes, std::span(raw).first(wantedBytes)));
        // A read may end inside a frame, and only whole frames are converted.
        const std::size_t sampleCount =
            gotBytes / bytesPerFrame * static_cast<std::size_t>(sourceChannels);
        if (sampleCount == 0) break;
        toFloat(raw.data(), sampleCount, source.format, samples.data());
        converter.push({samples.data(), sampleCount});
        offsetBytes += static_cast<std::int64_t>(gotBytes);
        remainingBytes -= static_cast<std::int64_t>(gotBytes);
        if (gotBytes < wantedBytes) break;  // the file ends before its declared data
        // After every block, lets the window system run, then throws if a stop was asked for.
        context.pump.yieldOnce();
        stopIfRequested(context.cancel);
    }
    // Flushes the last short chunk and the resampler's tail into the writer.
    converter.finish();
    // Closes the reading handle before the file at the same path is replaced.
    file.reset();

    // The header goes in last because it carries the final data size.
    out->file().writeAt(0, makeWaveHeader(target.channels, target.sampleRateHz,
                                          kTargetBitsPerSample, writer.dataSizeBytes()));
    out->commitOverOwnFile();
}

}  // namespace

WaveFormat readWaveFormat(const QString& path, FileLayer& files) {
    const auto file = files.openForReading(path);
    // The reading handle is released on return, and only the format is kept.
    return inspect(*file, path).format;
}

bool matchWaveFormats(const QString& firstWavPath, const QString& secondWavPath,
                      const StageContext& context) {
    const WaveFormat first = readWaveFormat(firstWavPath, context.files);
    const WaveFormat second = readWaveFormat(secondWavPath, context.files);
    // Compares rate, channels, bits and the float flag, so two files of equal format are left
    // untouched even when they are not 16-bit.
    if (first == second) return false;

    const PcmFormat target =
        commonFormat({first.sampleRateHz, first.channels}, {second.sampleRateHz, second.channels});
    // Any difference from the target, bit depth or float samples included, forces a rewrite. For
    // example, 48000 Hz stereo 16-bit and 44100 Hz stereo 16-bit give a 48000 Hz stereo target,
    // and only the second file is rewritten.
    const auto needsConverting = [&target](const WaveFormat& format) {
        return format.sampleRateHz != target.sampleRateHz || format.channels != target.channels ||
               format.bitsPerSample != kTargetBitsPerSample || format.isFloat;
    };
    if (needsConverting(first)) convertWave(firstWavPath, target, context);
    if (needsConverting(second)) convertWave(secondWavPath, target, context);
    return true;
}

}  // namespace duetwave
