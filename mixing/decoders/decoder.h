// The decoders behind the decoding layer: each turns one open file into
// 16-bit signed interleaved PCM of one or two channels at the file's own rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "mixing/bass.h"
#include "mixing/filelayer.h"

namespace duetwave::decoding {

inline constexpr int kMaxOutputChannels = 2;
inline constexpr int kModuleSampleRateHz = 44100;
// Modules are read whole into memory; anything larger is no module we take.
inline constexpr std::int64_t kMaxModuleFileBytes = 64 * 1024 * 1024;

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
    // the end, also where damaged data breaks off. An I/O error while reading
    // the file throws RuntimeFailure: it is not the end.
    virtual std::size_t readFrames(std::int16_t* interleaved, std::size_t maxFrames) = 0;
};

// Each opener borrows an open file, which must stay open while the decoder
// lives, and gives nothing when the file is not its format. An I/O error
// throws RuntimeFailure instead: it says nothing of the format.

// MPEG audio (layers I to III), only when the file passes findMpegAudio.
std::unique_ptr<Decoder> openMpegDecoder(OpenFile& file);

// MPEG audio in the data chunk of a RIFF WAVE file (findMpegWavePayload),
// when that chunk passes findMpegAudio.
std::unique_ptr<Decoder> openMpegWaveDecoder(OpenFile& file);

// WAV, AIFF, FLAC, Ogg Vorbis, Opus and the other containers libsndfile
// reads, except raw MPEG streams. More than two channels are downmixed.
std::unique_ptr<Decoder> openSndfileDecoder(OpenFile& file);

// Tracker modules, rendered once through at the given rate, in stereo.
std::unique_ptr<Decoder> openModuleDecoder(OpenFile& file, int sampleRateHz);

}  // namespace duetwave::decoding
