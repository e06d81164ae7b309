// What lame's layer III frames say of their audio beyond the header: where
// each frame's audio bits lie in the bit reservoir, which frame is the tag,
// and when the pattern of padded frames begins anew.
#pragma once

#include <cstdint>
#include <span>

#include "core/decoders/mpegprobe.h"

namespace duetwave::mp3 {

// What the side information of a whole frame says of its audio.
struct SideInfo {
    int mainDataBeginBytes = 0;  // how far back from the data area its audio begins
    int audioBits = 0;           // part2_3_length of every granule and channel together
};
SideInfo parseSideInfo(std::span<const std::uint8_t> frame, const MpegFrameHeader& header);

// The encoder's tag frame ("Info", "Xing"): a file's first frame, no audio.
bool isTagFrame(std::span<const std::uint8_t> frame, const MpegFrameHeader& header);
// A tag frame, or the zeros that hold its place while lame is still encoding.
bool isTagPlace(std::span<const std::uint8_t> frame, const MpegFrameHeader& header);

// The MPEG version (1, 2 or 25) that codes a sample rate; 0 for a rate lame
// resamples.
int mpegVersionForRate(int sampleRateHz);
int samplesPerFrame(int mpegVersion);

// After how many frames the pattern of padded frames repeats at a rate,
// whatever bit rate lame chooses: a frame is whole + numerator/denominator
// bytes, lame pads as the fractions add up, so the pattern repeats every
// denominator frames; two encoders started a multiple of this apart pad the
// same frames. 0 for a rate lame resamples.
int paddingPeriodFrames(int sampleRateHz);

}  // namespace duetwave::mp3
