// The streamed mix's building blocks: a stream of 16-bit signed interleaved
// PCM that a consumer pulls block by block, as a chain of stages in memory.
// Each stage knows only the stream it reads, so the same stages run from any
// decoder into any consumer, and nothing is written to disk between them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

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
    // Passes over up to frameCount frames and returns how many; fewer only at
    // the end. What follows is what reading them would have left to read:
    // here they are read and thrown away, a stage that can start further on
    // exactly does so instead.
    virtual std::int64_t skip(std::int64_t frameCount);
};

inline std::int64_t PcmStream::skip(std::int64_t frameCount) {
    constexpr std::size_t kBlockFrames = 4096;
    std::vector<std::int16_t> block(kBlockFrames * static_cast<std::size_t>(format().channels));
    std::int64_t skipped = 0;
    while (skipped < frameCount) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::int64_t>(frameCount - skipped, kBlockFrames));
        const std::size_t got = read(block.data(), wanted);
        if (got == 0) break;
        skipped += static_cast<std::int64_t>(got);
    }
    return skipped;
}

}  // namespace duetwave
