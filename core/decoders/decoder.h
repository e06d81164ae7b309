// The decoders behind the decoding layer: each turns one open file into
// 16-bit signed interleaved PCM of one or two channels at the file's own rate.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/files/filelayer.h"
#include "core/floor/failure.h"

namespace duetwave::decoding {

// What kind of decoder a channel has, as the decoding layer's channel
// information reports it.
inline constexpr std::uint32_t kChannelTypeMpeg = 0x10005;
inline constexpr std::uint32_t kChannelTypeFfmpeg = 0x10006;
inline constexpr std::uint32_t kChannelTypeModule = 0x20000;

inline constexpr int kMaxOutputChannels = 2;
inline constexpr int kModuleSampleRateHz = 44100;
// Modules are read whole into memory; anything larger is no module we take.
inline constexpr std::int64_t kMaxModuleFileBytes = 64 * 1024 * 1024;

// The formats the program reads, in words for its users.
inline constexpr char kFormatsRead[] =
    "MP3 and the other MPEG audio files (MP1, MP2, also inside WAV), WAV, AIFF, "
    "FLAC, Ogg Vorbis, Opus, Speex, AAC and ALAC (M4A, MP4), WMA, Monkey's Audio "
    "(APE), WavPack, Musepack, TTA, DSD (DSF, DSDIFF), the audio of Matroska, WebM "
    "and other video files, and tracker modules (MOD, S3M, XM, IT, 669 and more)";

// Damaged data that decoding skipped, as data for the shells to tell: where
// the first skip came, in frames of the audio decoded before it.
struct SkippedDamage {
    std::int64_t firstSkipFrame = -1;  // -1: nothing skipped

    bool any() const { return firstSkipFrame >= 0; }
    // Keeps the first skip only.
    void note(std::int64_t atFrame) {
        if (firstSkipFrame < 0) firstSkipFrame = std::max<std::int64_t>(atFrame, 0);
    }
    double firstSkipSeconds(int sampleRateHz) const {
        return sampleRateHz > 0 ? static_cast<double>(firstSkipFrame) / sampleRateHz : 0.0;
    }
};

class Decoder {
  public:
    virtual ~Decoder() = default;

    virtual int sampleRateHz() const = 0;
    virtual int channels() const = 0;               // 1 or 2
    virtual int originalBitsPerSample() const = 0;  // 0 where the format has none
    virtual std::uint32_t channelType() const = 0;
    // The frames the whole file will deliver, or -1 when that is not known.
    virtual std::int64_t totalFrames() const = 0;
    // Decodes up to maxFrames frames and returns how many it decoded; 0 means
    // the end of the stream. An I/O error while reading the file is no end:
    // it throws RuntimeFailure naming the file. Damaged data is skipped, as
    // players do, and decoding goes on after it; where nothing more can be
    // decoded, the stream ends there. Either way skippedDamage() tells.
    virtual std::size_t readFrames(std::int16_t* interleaved, std::size_t maxFrames) = 0;
    // Starts decoding further on where the decoder can prove that what
    // follows is exactly what decoding up to there would have left: passes
    // over up to frameCount frames so, and returns how many; 0 where it
    // cannot (then the caller decodes them and throws them away).
    virtual std::int64_t startFurtherOn(std::int64_t /*frameCount*/) { return 0; }
    // What decoding has skipped on its way so far.
    virtual SkippedDamage skippedDamage() const { return {}; }
};

// Each opener borrows an open file, which must stay open while the decoder
// lives, and gives nothing when the file is not its format. An I/O error
// throws RuntimeFailure instead: it says nothing of the format.

// MPEG audio (layers I to III), only when the file passes findMpegAudio.
std::unique_ptr<Decoder> openMpegDecoder(OpenFile& file);

// MPEG audio in the data chunk of a RIFF WAVE file (findMpegWavePayload),
// when that chunk passes findMpegAudio.
std::unique_ptr<Decoder> openMpegWaveDecoder(OpenFile& file);

// The first audio stream of any audio file or container whose header FFmpeg
// recognises with confidence, except MPEG audio files and modules, which have
// decoders of their own. More than two channels are downmixed. FFmpeg's
// decoders are a module loaded by the first call (ffmpegmodule.h); nothing
// while it cannot be loaded. What FFmpeg knows for sure to be no audio (a
// picture, subtitles, a playlist, a video without sound) throws
// RuntimeFailure, an unreadable input, that says so.
std::unique_ptr<Decoder> openFfmpegDecoder(OpenFile& file);

// Tracker modules, rendered once through at the given rate, in stereo. The
// decoder holds the module in memory: the file may be closed once it is open.
std::unique_ptr<Decoder> openModuleDecoder(OpenFile& file, int sampleRateHz);

// Whether libopenmpt recognises the file's header as a module's.
bool hasModuleHeader(OpenFile& file);

// Every stream format the program reads, in the order that tells them apart;
// no tracker modules. What the decoding layer's BASS_StreamCreateFile opens.
// Formats known by their headers come before headerless MPEG audio, so that
// nothing a header names is ever taken for MPEG by the frames in its data.
std::unique_ptr<Decoder> openStreamDecoder(OpenFile& file);

// Any input the program reads: a stream, else a module at the layer's default
// rate. Nothing when no decoder takes the file.
std::unique_ptr<Decoder> openAnyDecoder(OpenFile& file);

}  // namespace duetwave::decoding
