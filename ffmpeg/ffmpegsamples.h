// FFmpeg's decoded audio in this program's terms: each channel's side for
// the fold into stereo, and samples of any of FFmpeg's formats as 16-bit ones,
// clipped, never wrapped.
#pragma once

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cstdint>
#include <vector>

#include "ffmpeg/downmix.h"

namespace duetwave::decoding {

// Each channel's side, or nothing where the layout gives no positions.
std::vector<SpeakerSide> speakerSidesOf(const AVChannelLayout& layout);

// keptFrames frames of frame from firstFrame on, interleaved, into `into`.
void interleavedSamples(const AVFrame& frame, std::int64_t firstFrame, std::int64_t keptFrames,
                        std::vector<std::int16_t>& into);

}  // namespace duetwave::decoding
