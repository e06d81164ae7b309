/*
 * Returns only the start {0} (one encoder) unless the processor, job count, mix length, plan and
 * encoder all allow a split; otherwise returns the planned starts.
 */
#include "core/stream/segmentplan.h"

#include "core/encode/lame.h"

namespace duetwave {

std::vector<std::int64_t> planSegmentStarts(int jobs, const PcmStream& mix,
                                            const mp3::SegmentLimits& limits,
                                            const QString& encoder, CancelToken* cancel) {
#if !defined(__x86_64__)
    return {0};
#endif
    if (jobs <= 1 || mix.totalFrames() <= 0) return {0};
    const auto starts =
        mp3::planSegments(mix.totalFrames(), mix.format().sampleRateHz, jobs, limits);
    // Thanks to the short-circuit, the encoder is only checked once the plan has more than one
    // segment.
    if (starts.size() <= 1 || !isLame3100(encoder, cancel)) return {0};
    return starts;
}

}  // namespace duetwave
