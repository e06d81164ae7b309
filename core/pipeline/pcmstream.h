// The streamed mix's building blocks: a stream of 16-bit signed interleaved
// PCM that a consumer pulls block by block, as a chain of stages in memory.
// Each stage knows only the stream it reads, so the same stages run from any
// decoder into any consumer, and nothing is written to disk between them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace duetwave {

struct PcmFormat {
    int sampleRateHz = 0;
    int channels = 0;

    bool operator==(const PcmFormat&) const = default;
};

class PcmStream {
  public:
    virtual ~PcmStream() = default;
    virtual PcmFormat format() const = 0;
    // The frames the whole stream will deliver, or -1 when that is not known.
    virtual std::int64_t totalFrames() const = 0;
    // Fills up to maxFrames frames and returns how many; 0 only at the end. A
    // failure throws RuntimeFailure, a stop StopRequested.
    virtual std::size_t read(std::int16_t* interleaved, std::size_t maxFrames) = 0;
};

}  // namespace duetwave
