// Whether a mix is encoded in segments, and where they begin: one encoder
// wherever the segments' bytes are not known to be those of one lame.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "core/floor/canceltoken.h"
#include "core/mp3/segmentjoin.h"
#include "core/pipeline/pcmstream.h"

namespace duetwave {

// The encoder frames the segments begin at, the first 0; only that one for
// one encoder. Segmented only where the result is known to be exact: lame
// 3.100, at a rate it keeps, on x86-64 (where its ReplayGain arithmetic is
// known to the operation: another processor may fuse some of it), a mix of
// known length worth splitting, with more than one job (the caller asks for
// one where lame runs with other than its default settings).
std::vector<std::int64_t> planSegmentStarts(int jobs, const PcmStream& mix,
                                            const mp3::SegmentLimits& limits,
                                            const QString& encoder, CancelToken* cancel);

}  // namespace duetwave
