// Where a fresh libmpg123 decoder may begin inside a layer II or III stream
// so that, from a given frame on, it delivers exactly the samples a decode
// from the stream's first frame delivers. The frame to deliver needs the
// frames its bit reservoir reaches back into (layer III) and one frame before
// it for the overlap of the synthesis and the transform; the decoder's
// synthesis cycles through its buffer in a period of four frames of 1152
// samples, so it must also begin in the same phase as the decode from the
// start. Bytes that are no frames, or a frame whose check word fails, make
// what comes after depend on where decoding began: such a stream has no
// exact start past them.
#pragma once

#include <cstdint>
#include <optional>

#include "core/decoders/mpegprobe.h"
#include "core/files/openfile.h"

namespace duetwave::decoding {

struct MpegStart {
    std::int64_t frameIndex = 0;  // counted from the stream's first frame
    std::int64_t offsetBytes = 0;
};

// Frames of the same stream as its first frame that a fresh decoder can
// start in: MPEG-1 layer III and MPEG-1 or MPEG-2 layer II, each of a fixed
// bit rate per frame (free format is not). MPEG-2 layer III would need its
// first frames handed over with the reservoir they lack cleared, which is
// not done; layer I is left out for want of an encoder to prove it on.
bool startsExactly(const MpegFrameHeader& firstFrame);

// The latest start at or before targetFrame from which the stream of
// streamBytes read by read, whose first frame is firstFrame, decodes
// targetFrame and all after it exactly as from its first frame; nothing
// where that is not proven: other than startsExactly streams, frames that do
// not follow one another from the first on, a check word that fails, a
// stream that ends before targetFrame.
std::optional<MpegStart> exactMpegStart(const ReadAt& read, std::int64_t streamBytes,
                                        const MpegFrameHeader& firstFrame,
                                        std::int64_t targetFrame);

}  // namespace duetwave::decoding
