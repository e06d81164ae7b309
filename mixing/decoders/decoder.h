// The decoders behind the decoding layer: each turns one open file into
// 16-bit signed interleaved PCM of one or two channels at the file's own rate.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "mixing/bass.h"

namespace duetwave::decoding {

inline constexpr int kMaxOutputChannels = 2;
inline constexpr int kModuleSampleRateHz = 44100;
// Modules are read whole into memory; anything larger is no module we take.
inline constexpr std::int64_t kMaxModuleFileBytes = 64 * 1024 * 1024;

// Reads up to into.size() bytes at offsetBytes without moving the descriptor's
// position; returns how many were read, fewer only at the end or on a failure.
inline std::size_t readAt(int fd, std::int64_t offsetBytes, std::span<std::uint8_t> into) {
    std::size_t doneBytes = 0;
    while (doneBytes < into.size()) {
        const ssize_t got =
            ::pread(fd, into.data() + doneBytes, into.size() - doneBytes,
                    static_cast<off_t>(offsetBytes + static_cast<std::int64_t>(doneBytes)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        doneBytes += static_cast<std::size_t>(got);
    }
    return doneBytes;
}

class Decoder {
  public:
    virtual ~Decoder() = default;

    virtual int sampleRateHz() const = 0;
    virtual int channels() const = 0;               // 1 or 2
    virtual int originalBitsPerSample() const = 0;  // 0 where the format has none
    virtual DWORD channelType() const = 0;
    // The frames the whole file will deliver, or -1 when that is not known.
    virtual std::int64_t totalFrames() const = 0;
    // Decodes up to maxFrames frames and returns how many it decoded; 0 means
    // the end, also when the data breaks off.
    virtual std::size_t readFrames(std::int16_t* interleaved, std::size_t maxFrames) = 0;
};

// Each opener borrows the descriptor of a regular file, which must stay open
// while the decoder lives, and gives nothing when the file is not its format.

// MPEG audio (layers I to III), only when the file passes findMpegAudio.
std::unique_ptr<Decoder> openMpegDecoder(int fd, std::int64_t fileSizeBytes);

// MPEG audio in the data chunk of a RIFF WAVE file (findMpegWavePayload),
// when that chunk passes findMpegAudio.
std::unique_ptr<Decoder> openMpegWaveDecoder(int fd, std::int64_t fileSizeBytes);

// WAV, AIFF, FLAC, Ogg Vorbis, Opus and the other containers libsndfile
// reads, except raw MPEG streams. More than two channels are downmixed.
std::unique_ptr<Decoder> openSndfileDecoder(int fd);

// Tracker modules, rendered once through at the given rate, in stereo.
std::unique_ptr<Decoder> openModuleDecoder(int fd, std::int64_t fileSizeBytes, int sampleRateHz);

}  // namespace duetwave::decoding
