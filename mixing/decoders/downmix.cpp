/*
 * Folds interleaved 16-bit audio of any channel count down to stereo. The constructor gives each
 * channel a left and right weight from its speaker position, a libsndfile channel-map code, then
 * scales each side so that its weights add up to 1. fold then applies those weights to every
 * frame. The number of weights sets how many samples fold expects in each input frame.
 */
#include "mixing/decoders/downmix.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace duetwave::decoding {
namespace {

// The positions assumed when the file gives none that fit. For 6 or 8 channels the default list is
// used as is; beyond 8, the extra channels count as centre. One channel gives LEFT alone, which
// the constructor then spreads to both sides.
std::vector<int> usualWaveOrder(int channels) {
    switch (channels) {
        case 3:
            return {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER};
        case 4:
            return {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                    SF_CHANNEL_MAP_REAR_RIGHT};
        case 5:
            return {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                    SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
        case 7:
            return {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,       SF_CHANNEL_MAP_CENTER,
                    SF_CHANNEL_MAP_LFE,       SF_CHANNEL_MAP_REAR_CENTER, SF_CHANNEL_MAP_SIDE_LEFT,
                    SF_CHANNEL_MAP_SIDE_RIGHT};
        default: {
            std::vector<int> order{SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                                   SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                                   SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                                   SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
            order.resize(static_cast<std::size_t>(channels), SF_CHANNEL_MAP_CENTER);
            return order;
        }
    }
}

StereoDownmix::Weights weightsAt(int position) {
    // About 0.707: a centre or unknown channel feeds each side at the usual -3 dB.
    constexpr float kCentre = std::numbers::sqrt2_v<float> / 2;
    switch (position) {
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT:
        case SF_CHANNEL_MAP_REAR_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
        case SF_CHANNEL_MAP_SIDE_LEFT:
        case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
        case SF_CHANNEL_MAP_TOP_REAR_LEFT:
            return {1, 0};
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT:
        case SF_CHANNEL_MAP_REAR_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
        case SF_CHANNEL_MAP_SIDE_RIGHT:
        case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
        case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
            return {0, 1};
        case SF_CHANNEL_MAP_LFE:
            return {0, 0};
        default:
            return {kCentre, kCentre};
    }
}

}  // namespace

StereoDownmix::StereoDownmix(int channels, const std::vector<int>& positions) {
    // The given positions are used only when there is exactly one per channel; otherwise the usual
    // order stands in.
    const std::vector<int> order = positions.size() == static_cast<std::size_t>(channels)
                                       ? positions
                                       : usualWaveOrder(channels);
    float leftTotal = 0;
    float rightTotal = 0;
    for (int position : order) {
        weights_.push_back(weightsAt(position));
        leftTotal += weights_.back().left;
        rightTotal += weights_.back().right;
    }
    // A side that nothing feeds (a file of LFE channels only) takes the plain
    // average of every channel rather than staying silent.
    const float evenWeight = 1.0f / static_cast<float>(std::max(channels, 1));
    for (Weights& w : weights_) {
        // For 5 channels (L R C RL RR) leftTotal is 1 + 0.707 + 1 = 2.707, so L weighs 0.369 and C
        // weighs 0.261. For mono, rightTotal is 0, so the right side takes evenWeight 1 and copies
        // the channel.
        w.left = leftTotal > 0 ? w.left / leftTotal : evenWeight;
        w.right = rightTotal > 0 ? w.right / rightTotal : evenWeight;
    }
}

void StereoDownmix::fold(const std::int16_t* input, std::size_t frameCount,
                         std::int16_t* stereo) const {
    const std::size_t channels = weights_.size();
    for (std::size_t frame = 0; frame < frameCount; ++frame) {
        float left = 0;
        float right = 0;
        // Input frames hold weights_.size() samples each; stereo must hold 2 * frameCount samples.
        const std::int16_t* samples = input + frame * channels;
        for (std::size_t c = 0; c < channels; ++c) {
            left += weights_[c].left * samples[c];
            right += weights_[c].right * samples[c];
        }
        // Each side is a weighted average, so the sum stays in 16-bit range; the clamp and lround
        // only settle the rounding at the edges.
        stereo[2 * frame] =
            static_cast<std::int16_t>(std::lround(std::clamp(left, -32768.0f, 32767.0f)));
        stereo[2 * frame + 1] =
            static_cast<std::int16_t>(std::lround(std::clamp(right, -32768.0f, 32767.0f)));
    }
}

}  // namespace duetwave::decoding
