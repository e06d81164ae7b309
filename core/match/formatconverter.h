// Bringing PCM of one format to another, so that two inputs of different
// sample rates or channel counts mix at the right speed and pitch: resampled
// by libsoxr at high quality, a mono input heard on every channel, 16-bit
// values rounded and clipped. The window's format matching and the streamed
// mix both convert through it, so both give the same values.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/pipeline/pcmstream.h"

namespace duetwave {

// The format two inputs are brought to: the higher rate, the more channels.
PcmFormat commonFormat(const PcmFormat& first, const PcmFormat& second);

class FormatConverter {
  public:
    // Receives converted frames, interleaved in the target format.
    using Sink = std::function<void(std::span<const std::int16_t> interleaved)>;

    // sourceName: the file whose audio it converts, for its failures.
    FormatConverter(PcmFormat source, PcmFormat target, QString sourceName, Sink sink);
    ~FormatConverter();
    FormatConverter(const FormatConverter&) = delete;
    FormatConverter& operator=(const FormatConverter&) = delete;

    // Takes interleaved frames of the source format, samples from -1 to 1.
    // Fed in pieces of any size, it gives the same values: it converts in
    // chunks of its own.
    void push(std::span<const float> interleaved);
    // The input is complete: converts what is held back and what the
    // resampler still holds.
    void finish();
    // Whether a value depends on the frames before it: only where the rate
    // changes. Without that each frame converts alone, in any pieces.
    bool resamples() const { return resampler_ != nullptr; }
    // Converts what is held back now: only where nothing is resampled.
    void convertHeld();
    // Drops what is held back and starts the resampler afresh, for input
    // that goes on somewhere else.
    void restart();

  private:
    class Resampler;

    void convertChunk();
    void deliver(const float* frames, std::size_t frameCount);

    PcmFormat source_;
    PcmFormat target_;
    QString sourceName_;
    Sink sink_;
    std::unique_ptr<Resampler> resampler_;
    std::vector<float> chunk_;  // input held back until a whole chunk is there
    std::vector<std::int16_t> converted_;
};

// 16-bit values as the converter takes them.
void samplesToFloat(std::span<const std::int16_t> samples, float* into);

// A stream in another format: what its source delivers, converted.
class ConvertedStream final : public PcmStream {
  public:
    ConvertedStream(PcmStream& source, PcmFormat target, const QString& sourceName);

    PcmFormat format() const override { return target_; }
    std::int64_t totalFrames() const override;
    std::size_t read(std::int16_t* interleaved, std::size_t maxFrames) override;
    // Where only the channels change, the source passes over what lies
    // beyond what is converted already; a resampled stream restarts its
    // resampler further on where that is exact, and reads through the rest.
    std::int64_t skip(std::int64_t frameCount) override;

  private:
    // Whether the source passed over to a frame where the resampler starts
    // afresh, short of the output frame target; false where it is not
    // proven or not ahead of what was read.
    bool restartBefore(std::int64_t targetFrame);
    // The frames converted from so many of the source's.
    std::int64_t totalFramesOf(std::int64_t sourceFrames) const;

    PcmStream& source_;
    PcmFormat target_;
    std::vector<std::int16_t> sourceBlock_;
    std::vector<float> sourceFloats_;
    std::vector<std::int16_t> ready_;  // converted, not yet read
    std::size_t readyBegin_ = 0;
    bool sourceEnded_ = false;
    std::int64_t sourceFramesTaken_ = 0;  // read from the source, or passed over
    std::int64_t framesGone_ = 0;         // delivered or passed over
    FormatConverter converter_;
};

}  // namespace duetwave
