/*
 * Builds left and right weights for each channel from its speaker side, falling back to a default
 * order when the side list does not match the channel count. It then folds interleaved 16-bit
 * frames into stereo with those weights. The constructor does all the weighting once, and fold
 * only reads the result.
 */
#include "ffmpeg/downmix.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace duetwave::decoding {
namespace {

std::vector<SpeakerSide> usualWaveOrder(int channels) {
    using enum SpeakerSide;
    switch (channels) {
        case 3:
            return {Left, Right, Centre};
        case 4:
            return {Left, Right, Left, Right};
        case 5:
            return {Left, Right, Centre, Left, Right};
        case 7:
            return {Left, Right, Centre, LowFrequency, Centre, Left, Right};
        default: {
            std::vector<SpeakerSide> order{Left, Right, Centre, LowFrequency,
                                           Left, Right, Left,   Right};
            // Counts not listed take the first entries of the eight-channel order: 1 gives Left, 2
            // gives Left Right, and 6 gives Left Right Centre LowFrequency Left Right. A ninth
            // channel and any after it are Centre.
            order.resize(static_cast<std::size_t>(channels), Centre);
            return order;
        }
    }
}

StereoDownmix::Weights weightsAt(SpeakerSide side) {
    constexpr float kCentre = std::numbers::sqrt2_v<float> / 2;
    switch (side) {
        case SpeakerSide::Left:
            return {1, 0};
        case SpeakerSide::Right:
            return {0, 1};
        case SpeakerSide::LowFrequency:
            return {0, 0};
        case SpeakerSide::Centre:
            break;
    }
    // Centre, reached by the break, gives sqrt(2)/2 to each side.
    return {kCentre, kCentre};
}

}  // namespace

StereoDownmix::StereoDownmix(int channels, const std::vector<SpeakerSide>& sides) {
    const std::vector<SpeakerSide> order =
        sides.size() == static_cast<std::size_t>(channels) ? sides : usualWaveOrder(channels);
    float leftTotal = 0;
    float rightTotal = 0;
    for (const SpeakerSide side : order) {
        weights_.push_back(weightsAt(side));
        leftTotal += weights_.back().left;
        rightTotal += weights_.back().right;
    }
    // A side that nothing feeds (a file of LFE channels only) takes the plain
    // average of every channel rather than staying silent.
    const float evenWeight = 1.0f / static_cast<float>(std::max(channels, 1));
    for (Weights& w : weights_) {
        // Dividing by the totals makes each side's weights sum to 1. With Left Right Centre
        // LowFrequency Left Right, the left total is about 2.707, so each left channel weighs
        // about 0.369 and the centre about 0.261.
        w.left = leftTotal > 0 ? w.left / leftTotal : evenWeight;
        w.right = rightTotal > 0 ? w.right / rightTotal : evenWeight;
    }
}

void StereoDownmix::fold(const std::int16_t* input, std::size_t frameCount,
                         std::int16_t* stereo) const {
    // The channel count comes from the weights, so input must hold that many samples per frame,
    // and stereo must have room for 2 * frameCount values.
    const std::size_t channels = weights_.size();
    for (std::size_t frame = 0; frame < frameCount; ++frame) {
        float left = 0;
        float right = 0;
        const std::int16_t* samples = input + frame * channels;
        for (std::size_t c = 0; c < channels; ++c) {
            left += weights_[c].left * samples[c];
            right += weights_[c].right * samples[c];
        }
        // Clamping before rounding keeps the value within int16 range for the cast.
        stereo[2 * frame] =
            static_cast<std::int16_t>(std::lround(std::clamp(left, -32768.0f, 32767.0f)));
        stereo[2 * frame + 1] =
            static_cast<std::int16_t>(std::lround(std::clamp(right, -32768.0f, 32767.0f)));
    }
}

}  // namespace duetwave::decoding
