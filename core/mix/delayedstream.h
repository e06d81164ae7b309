// A stream that begins with silence: an input that comes in later than the
// other, to the sample.
#pragma once

#include <cstdint>

#include "core/pipeline/pcmstream.h"

namespace duetwave {

class DelayedStream final : public PcmStream {
  public:
    DelayedStream(PcmStream& source, std::int64_t silentFrames);

    PcmFormat format() const override { return source_.format(); }
    std::int64_t totalFrames() const override;
    std::size_t read(std::int16_t* interleaved, std::size_t maxFrames) override;
    std::int64_t skip(std::int64_t frameCount) override;

  private:
    PcmStream& source_;
    std::int64_t silentFrames_;
    std::int64_t silentFramesLeft_;
};

// The frames that seconds last at a rate, to the nearest frame.
std::int64_t framesOf(double seconds, int sampleRateHz);

}  // namespace duetwave
