// Where a fresh libmpg123 decoder may begin inside a layer II or III stream
// so that, from a given frame on, it delivers exactly the samples a decode
// from the stream's first frame delivers. The frame to deliver needs the
// frames its bit reservoir reaches back into (layer III) and 1152 samples'
// worth of frames before it for the overlap of the synthesis and the
// transform; the decoder's synthesis cycles through its buffer in a period
// of 4608 samples, so it must also begin in the same phase as the decode
// from the start. The first frames a fresh decoder is given lack their
// reservoir: they are handed over with their side information cleared, as
// silent frames, since libmpg123's own repair of such a frame leaves part of
// MPEG-2's side information standing and may then leave the frame's
// synthesis out, which throws what follows out of phase. Bytes that are no
// frames, or a frame whose check word fails, make what comes after depend on
// where decoding began: such a stream has no exact start past them, nor has
// an MPEG-2 stream whose own first frames lack their reservoir.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/decoders/mpegprobe.h"
#include "core/files/openfile.h"

namespace duetwave::decoding {

// Bytes of the stream to hand over in place of those at offsetBytes.
struct MpegBytePatch {
    std::int64_t offsetBytes = 0;
    std::vector<std::uint8_t> bytes;
};

struct MpegStart {
    std::int64_t frameIndex = 0;  // counted from the stream's first frame
    std::int64_t offsetBytes = 0;
    // The heads of the frames after the start that lack their reservoir,
    // silenced; offsets counted from the stream's start as offsetBytes is.
    std::vector<MpegBytePatch> silencedHeads;
};

// Frames of the same stream as its first frame that a fresh decoder can
// start in: layer III and layer II, each of a fixed bit rate per frame (free
// format is not); layer I is left out for want of an encoder to prove it on.
bool startsExactly(const MpegFrameHeader& firstFrame);

// The latest start at or before targetFrame from which the stream of
// streamBytes read by read, whose first frame is firstFrame, decodes
// targetFrame and all after it exactly as from its first frame; nothing
// where that is not proven: other than startsExactly streams, frames that do
// not follow one another from the first on, a check word that fails, an
// MPEG-2 stream cut out of a longer one, a stream that ends before
// targetFrame.
std::optional<MpegStart> exactMpegStart(const ReadAt& read, std::int64_t streamBytes,
                                        const MpegFrameHeader& firstFrame,
                                        std::int64_t targetFrame);

}  // namespace duetwave::decoding
