/*
 * Reads the format chunks of two decoded WAV files, picks the common target format, and rewrites
 * each file that differs from it. convertWave reads the source data in blocks of kFramesPerRead
 * frames and turns them to floats with toFloat. When the sample rates differ it passes them
 * through a soxr resampler. FrameWriter then writes 16-bit frames of the target channel count
 * after a header-sized gap. The header is written last, once the data size is known, and only then
 * is the replacement committed over the original. Between blocks the event pump gets one yield and
 * cancellation is checked.
 */
#include "mixing/formatmatch.h"

#include <soxr.h>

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

#include "app/base/failure.h"
#include "mixing/riffwave.h"
#include "mixing/wavelayout.h"

namespace duetwave {
namespace {

// Both the raw byte buffer and the float buffer are sized to this many frames, and so is the
// resampler's output estimate.
constexpr std::size_t kFramesPerRead = 16384;
constexpr int kTargetBitsPerSample = 16;

struct WaveSource {
    WaveFormat format;
    std::int64_t dataOffsetBytes = 0;
    std::int64_t dataSizeBytes = 0;  // as declared; reading also stops where the file ends

    // Whole bytes per frame; for example, 2 channels of 24 bits give 6.
    int bytesPerFrame() const { return format.channels * (format.bitsPerSample / 8); }
};

RuntimeFailure notPcmWave(const QString& path, const char* reason) {
    return RuntimeFailure(
        errnum::kInvalidFileFormat,
        QStringLiteral("Not a PCM WAV file (%1)").arg(QString::fromLatin1(reason)), path);
}

// Reads the tag at byte 0, channels at 2, rate at 4 and bits at 14. The rate is capped at 2^30 so
// the int cast cannot go negative. Only integer PCM of 8, 16, 24 or 32 bits, or 32-bit float, with
// 1 to 16 channels and at least 1000 Hz, is accepted.
WaveFormat parseFormatChunk(std::span<const std::uint8_t> chunk, const QString& path) {
    if (chunk.size() < 16) throw notPcmWave(path, "format chunk too short");
    const std::uint16_t formatTag = waveFormatTag(chunk);
    WaveFormat format;
    format.channels = getLittleEndianU16(chunk.data() + 2);
    format.sampleRateHz =
        static_cast<int>(std::min<std::uint32_t>(getLittleEndianU32(chunk.data() + 4), 1u << 30));
    format.bitsPerSample = getLittleEndianU16(chunk.data() + 14);
    format.isFloat = formatTag == kWaveFormatFloat;
    const int bits = format.bitsPerSample;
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
    // At most 40 bytes of the format chunk are read. A shorter chunk or a short read passes fewer
    // bytes on, and parseFormatChunk refuses anything under 16.
    std::array<std::uint8_t, 40> body{};
    const auto wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(chunks.formatBytes, body.size()));
    const std::int64_t got = file.readAt(chunks.formatOffsetBytes, std::span(body).first(wanted));
    WaveSource source;
    source.format = parseFormatChunk(std::span(body).first(static_cast<std::size_t>(got)), path);
    source.dataOffsetBytes = chunks.dataOffsetBytes;
    source.dataSizeBytes = chunks.dataBytes;
    return source;
}

struct SoxrDeleter {
    void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
using Resampler = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

void toFloat(const std::uint8_t* raw, std::size_t sampleCount, const WaveFormat& format,
             float* into) {
    switch (format.bitsPerSample) {
        case 8:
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
                // The three bytes are placed in the top of a 32-bit word so the sign lands at bit
                // 31, then divided by 2^31. For example, bytes 00 00 80 give 0x80000000, which is
                // -1.0.
                const auto bits =
                    static_cast<std::uint32_t>(at[0] << 8 | at[1] << 16 | at[2] << 24);
                into[i] = static_cast<float>(static_cast<std::int32_t>(bits) / 2147483648.0);
            }
            break;
        // Reached only for 32-bit data. Float samples are copied bit for bit, and integer ones are
        // divided by 2^31.
        default:
            for (std::size_t i = 0; i < sampleCount; ++i) {
                if (format.isFloat) {
                    const std::uint32_t bits = getLittleEndianU32(raw + 4 * i);
                    std::memcpy(&into[i], &bits, sizeof bits);
                } else {
                    into[i] = static_cast<float>(getLittleEndian32(raw + 4 * i) / 2147483648.0);
                }
            }
            break;
    }
}

// Turns converted frames into 16-bit values of the target's channels and
// appends them; a mono source is heard on every channel.
class FrameWriter {
  public:
    FrameWriter(OpenFile& out, int sourceChannels, int targetChannels)
        : out_(out), sourceChannels_(sourceChannels), targetChannels_(targetChannels) {}

    // A mono source is copied to every target channel. Otherwise channel c is taken while c is
    // below the source count, and any extra target channels get silence. Samples are scaled by
    // 32768, rounded and clamped, so 1.0 gives 32768, stored as 32767, and -1.0 gives -32768.
    void write(const float* frames, std::size_t frameCount) {
        bytes_.resize(frameCount * static_cast<std::size_t>(targetChannels_) * 2);
        std::uint8_t* at = bytes_.data();
        for (std::size_t f = 0; f < frameCount; ++f) {
            const float* frame = frames + f * static_cast<std::size_t>(sourceChannels_);
            for (int c = 0; c < targetChannels_; ++c) {
                float sample = 0.0f;
                if (sourceChannels_ == 1) {
                    sample = frame[0];
                } else if (c < sourceChannels_) {
                    sample = frame[c];
                }
                const long rounded = std::lrint(sample * 32768.0f);
                putLittleEndian16(at,
                                  static_cast<std::int16_t>(std::clamp(rounded, -32768L, 32767L)));
                at += 2;
            }
        }
        // The limit is checked before anything is written. The data goes at kWaveHeaderBytes plus
        // what is already written, which leaves room for the header written last.
        if (dataSizeBytes_ + static_cast<std::int64_t>(bytes_.size()) > kMaxWaveDataBytes) {
            throw RuntimeFailure(errnum::kOverflow,
                                 QStringLiteral("The converted audio is too long for a WAV file"));
        }
        out_.writeAt(kWaveHeaderBytes + dataSizeBytes_, bytes_);
        dataSizeBytes_ += static_cast<std::int64_t>(bytes_.size());
    }

    std::int64_t dataSizeBytes() const { return dataSizeBytes_; }

  private:
    OpenFile& out_;
    int sourceChannels_;
    int targetChannels_;
    std::vector<std::uint8_t> bytes_;
    std::int64_t dataSizeBytes_ = 0;
};

RuntimeFailure resamplerFailure(const QString& path, soxr_error_t error) {
    return RuntimeFailure(errnum::kPathFileAccessError,
                          QStringLiteral("Cannot convert the sample rate of %1: %2")
                              .arg(path, QString::fromLatin1(soxr_strerror(error))));
}

// Rewrites the file at path in the target format, replacing it only once the
// new content is complete. Returns false, leaving the file as it was, when
// cancelled.
bool convertWave(const QString& path, const WaveFormat& target, const MatchContext& context) {
    auto file = context.files.openForReading(path);
    const WaveSource source = inspect(*file, path);
    const int sourceChannels = source.format.channels;

    // The replacement is opened before any data is read. The file at path changes only at
    // commitOverOwnFile, so every return or throw before that point leaves it as it was.
    const std::unique_ptr<ReplacementFile> out = context.files.replace(path);
    FrameWriter writer(out->file(), sourceChannels, target.channels);

    Resampler resampler;
    std::vector<float> resampled;
    std::size_t resampledCapacityFrames = 0;
    // Resampling happens only when the rates differ. soxr works at the source's channel count, and
    // FrameWriter maps channels afterwards.
    if (source.format.sampleRateHz != target.sampleRateHz) {
        soxr_error_t error = nullptr;
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler.reset(soxr_create(source.format.sampleRateHz, target.sampleRateHz,
                                    static_cast<unsigned>(sourceChannels), &error, nullptr,
                                    &quality, nullptr));
        if (error != nullptr || !resampler) throw resamplerFailure(path, error);
        const double ratio = static_cast<double>(target.sampleRateHz) / source.format.sampleRateHz;
        // Output room is ceil(block frames times ratio) plus 64 frames of margin. For example,
        // 22050 to 44100 Hz gives ratio 2, so 32768 plus 64 is 32832 frames.
        resampledCapacityFrames = static_cast<std::size_t>(std::ceil(kFramesPerRead * ratio)) + 64;
        resampled.resize(resampledCapacityFrames * static_cast<std::size_t>(sourceChannels));
    }

    const auto bytesPerFrame = static_cast<std::size_t>(source.bytesPerFrame());
    std::vector<std::uint8_t> raw(kFramesPerRead * bytesPerFrame);
    std::vector<float> samples(kFramesPerRead * static_cast<std::size_t>(sourceChannels));
    std::int64_t offsetBytes = source.dataOffsetBytes;
    std::int64_t remainingBytes = source.dataSizeBytes;
    // The loop stops once less than one whole frame is declared, so trailing partial-frame bytes
    // are ignored.
    while (remainingBytes >= static_cast<std::int64_t>(bytesPerFrame)) {
        const auto wantedBytes = static_cast<std::size_t>(
            std::min<std::int64_t>(remainingBytes, static_cast<std::int64_t>(raw.size())));
        const auto gotBytes =
            static_cast<std::size_t>(file->readAt(offsetBytes, std::span(raw).first(wantedBytes)));
        // A frame cut short by the end of the file is dropped. The check after the conversion then
        // ends the loop.
        const std::size_t frameCount = gotBytes / bytesPerFrame;
        if (frameCount == 0) break;
        toFloat(raw.data(), frameCount * static_cast<std::size_t>(sourceChannels), source.format,
                samples.data());
        if (!resampler) {
            writer.write(samples.data(), frameCount);
        } else {
            // soxr may take only part of the input, or fill the output buffer. The loop repeats
            // while input is left or while the output came back full, so nothing stays waiting
            // inside the resampler.
            std::size_t consumedFrames = 0;
            std::size_t producedFrames = 0;
            // Go on until the input is taken and nothing more is waiting.
            do {
                std::size_t takenFrames = 0;
                const soxr_error_t error = soxr_process(
                    resampler.get(),
                    samples.data() + consumedFrames * static_cast<std::size_t>(sourceChannels),
                    frameCount - consumedFrames, &takenFrames, resampled.data(),
                    resampledCapacityFrames, &producedFrames);
                if (error != nullptr) throw resamplerFailure(path, error);
                writer.write(resampled.data(), producedFrames);
                consumedFrames += takenFrames;
            } while (consumedFrames < frameCount || producedFrames == resampledCapacityFrames);
        }
        offsetBytes += static_cast<std::int64_t>(gotBytes);
        remainingBytes -= static_cast<std::int64_t>(gotBytes);
        if (gotBytes < wantedBytes) break;  // the file ends before its declared data
        context.pump.yieldOnce();
        if (context.cancelled()) return false;
    }
    // Null input tells soxr that the input has ended. Calls repeat until a call produces no
    // frames, so the resampler's tail is written too.
    if (resampler) {
        std::size_t producedFrames = 0;
        do {
            const soxr_error_t error =
                soxr_process(resampler.get(), nullptr, 0, nullptr, resampled.data(),
                             resampledCapacityFrames, &producedFrames);
            if (error != nullptr) throw resamplerFailure(path, error);
            writer.write(resampled.data(), producedFrames);
        } while (producedFrames > 0);
    }
    // The source is closed before the header is written and the replacement is committed over the
    // same path.
    file.reset();

    // The RIFF size counts everything after its first 8 bytes. For example, with a 44-byte header
    // and 1000 data bytes it is 1036.
    const auto dataSizeBytes = static_cast<std::int32_t>(writer.dataSizeBytes());
    RiffHeader riff;
    riff.riffSize = dataSizeBytes + kWaveHeaderBytes - 8;
    FormatChunk format;
    format.channels = static_cast<std::int16_t>(target.channels);
    format.sampleRateHz = target.sampleRateHz;
    format.blockAlign = static_cast<std::int16_t>(target.channels * 2);
    // Always 16-bit output, so 2 bytes per sample. For example, 44100 Hz stereo gives a byteRate
    // of 176400 and a blockAlign of 4.
    format.byteRate = target.sampleRateHz * target.channels * 2;
    format.bitsPerSample = kTargetBitsPerSample;
    DataChunkHeader data;
    data.dataSizeBytes = dataSizeBytes;
    out->file().writeAt(0, serializeWaveHeader(riff, format, data));
    out->commitOverOwnFile();
    return true;
}

}  // namespace

// The file is closed when the unique_ptr leaves scope, right after the format is parsed.
WaveFormat readWaveFormat(const QString& path, FileLayer& files) {
    const auto file = files.openForReading(path);
    return inspect(*file, path).format;
}

// Equal formats, isFloat included, return false with nothing written. The target is the higher
// rate and the larger channel count at 16-bit integer. For example, 22050 Hz mono 8-bit and 44100
// Hz stereo 16-bit give 44100 Hz stereo 16-bit, and only the first file is rewritten. A cancelled
// conversion returns false at once, before the second file is looked at.
bool matchWaveFormats(const QString& firstWavPath, const QString& secondWavPath,
                      const MatchContext& context) {
    const WaveFormat first = readWaveFormat(firstWavPath, context.files);
    const WaveFormat second = readWaveFormat(secondWavPath, context.files);
    if (first == second) return false;

    WaveFormat target;
    target.sampleRateHz = std::max(first.sampleRateHz, second.sampleRateHz);
    target.channels = std::max(first.channels, second.channels);
    target.bitsPerSample = kTargetBitsPerSample;
    if (first != target && !convertWave(firstWavPath, target, context)) return false;
    if (second != target && !convertWave(secondWavPath, target, context)) return false;
    return true;
}

}  // namespace duetwave
