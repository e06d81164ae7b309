// The segments of a mix stitched into one stream: each segment's frames from
// its cut up to the next one's, the stuffing of every later segment written
// anew in the phase the single encoder has there, and the totals that the
// tag of the whole needs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/mp3/infotag.h"

namespace duetwave::mp3 {

// Reads on in a segment's stream: how many bytes, 0 at its end. A failure throws.
using ReadOn = std::function<std::size_t(std::span<std::uint8_t> into)>;

struct StitchedSegment {
    std::int64_t firstFrame = 0;  // of its stream, in the numbering of the whole mix
    std::int64_t cutFrame = 0;    // the first frame of it that is used
    ReadOn read;
};

// Writes the frames of each segment from its cut up to the next one's, the
// last one's to its end. Nothing when a stream is no MP3 stream of lame's.
std::optional<MusicTotals> stitchSegments(
    std::span<const StitchedSegment> segments,
    const std::function<void(std::span<const std::uint8_t> bytes)>& write);

// The tag frame at the start of what a lame wrote into a file (its first
// bytes); empty where there is none.
std::vector<std::uint8_t> tagTemplateAt(std::span<const std::uint8_t> head);

}  // namespace duetwave::mp3
