// Two streams of one format mixed by the mixing rule into one, as long as the
// longer of them (where one has ended, the other goes on at its share alone),
// or as the length rule asks.
#pragma once

#include <vector>

#include "core/mix/mixrule.h"
#include "core/pipeline/pcmstream.h"

namespace duetwave {

// Where the mix ends: with the longer input (the window's), the shorter, or
// the first.
enum class MixLength { Longest, Shortest, First };

class MixedStream final : public PcmStream {
  public:
    // Both streams must deliver the same format. Values clipped at levels
    // other than the window's are counted into clipping, where there is one.
    MixedStream(PcmStream& first, PcmStream& second, const MixLevels& levels = {},
                MixLength length = MixLength::Longest, MixClipping* clipping = nullptr);

    PcmFormat format() const override { return first_.format(); }
    std::int64_t totalFrames() const override;
    std::size_t read(std::int16_t* interleaved, std::size_t maxFrames) override;
    // Passes over both inputs alike; nothing passed over is mixed or counted
    // as clipped.
    std::int64_t skip(std::int64_t frameCount) override;

  private:
    PcmStream& first_;
    PcmStream& second_;
    LevelledMix rule_;
    MixLength length_;
    MixClipping* clipping_;
    bool firstEnded_ = false;
    bool secondEnded_ = false;
    std::vector<std::int16_t> firstValues_;
    std::vector<std::int16_t> secondValues_;
};

}  // namespace duetwave
