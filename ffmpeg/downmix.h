// Folding files of more than two channels into stereo.
//
// Each input channel feeds the left side, the right side or both, by its
// position: left positions (front, rear, side, top, left of centre) feed the
// left side with weight 1, right positions the right side; centre positions
// and anything unknown feed both sides with weight 1/sqrt(2); the LFE channel
// is dropped. Each side is the weighted average of what feeds it, so the mix
// can never clip. Files without a channel map take the usual WAV order:
// FL FR FC LFE BL BR SL SR (3 channels FL FR FC; 4 FL FR BL BR; 5 FL FR FC BL
// BR; 7 FL FR FC LFE BC SL SR); channels past the eighth count as centre.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace duetwave::decoding {

// Where a channel's speaker stands, as far as the fold cares.
enum class SpeakerSide { Left, Right, Centre, LowFrequency };

class StereoDownmix {
  public:
    // sides: each channel's side, or empty when the file has no channel map.
    StereoDownmix(int channels, const std::vector<SpeakerSide>& sides);

    // Folds frameCount frames of `channels` samples into stereo frames.
    void fold(const std::int16_t* input, std::size_t frameCount, std::int16_t* stereo) const;

    struct Weights {
        float left = 0;
        float right = 0;
    };
    const std::vector<Weights>& weights() const { return weights_; }

  private:
    std::vector<Weights> weights_;  // already divided by each side's total
};

}  // namespace duetwave::decoding
