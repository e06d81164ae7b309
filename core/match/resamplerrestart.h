// Where a fresh libsoxr resampler, at the quality the converter asks for,
// delivers exactly what one that has run from the start delivers: begun at
// an input frame that is a multiple of a period, once it has made the frames
// of its warm-up. The period is where the phases of its stages all come round
// again; it depends on the pair of rates and was measured, pair by pair, for
// the library's version named here. Any other pair or version reads through.
#pragma once

#include <cstdint>
#include <optional>

namespace duetwave {

struct ResamplerRestart {
    std::int64_t periodInputFrames = 0;
    std::int64_t periodOutputFrames = 0;
    // Frames a fresh resampler makes before its values are those of the one
    // that ran from the start: more than the most measured on any pair.
    std::int64_t warmUpOutputFrames = 0;
};

std::optional<ResamplerRestart> resamplerRestart(int fromRateHz, int toRateHz);

}  // namespace duetwave
