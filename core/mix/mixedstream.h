// Two streams of one format mixed by the mixing rule into one, as long as the
// longer of them: where one has ended, the other goes on at half its value.
#pragma once

#include <vector>

#include "core/pipeline/pcmstream.h"

namespace duetwave {

class MixedStream final : public PcmStream {
  public:
    // Both streams must deliver the same format.
    MixedStream(PcmStream& first, PcmStream& second);

    PcmFormat format() const override { return first_.format(); }
    std::int64_t totalFrames() const override;
    std::size_t read(std::int16_t* interleaved, std::size_t maxFrames) override;

  private:
    PcmStream& first_;
    PcmStream& second_;
    bool firstEnded_ = false;
    bool secondEnded_ = false;
    std::vector<std::int16_t> firstValues_;
    std::vector<std::int16_t> secondValues_;
};

}  // namespace duetwave
