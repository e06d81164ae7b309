// Gapless information that containers carry and FFmpeg leaves unapplied:
// iTunes' iTunSMPB tag and the stream header of a Musepack SV8 file.
#pragma once

#include <cstdint>
#include <optional>

#include "core/files/filelayer.h"

namespace duetwave::decoding {

// iTunSMPB: " 00000000 DELAY PADDING LENGTH ...", in hexadecimal; the delay in
// frames and the length of the audio in frames.
struct ItunesGapless {
    std::int64_t delayFrames = 0;
    std::int64_t lengthFrames = 0;
};
std::optional<ItunesGapless> itunesGapless(const char* smpb);

// The stream header's sample count and the silence the encoder put in front.
struct MusepackGapless {
    std::int64_t silenceFrames = 0;
    std::int64_t lengthFrames = 0;
};
std::optional<MusepackGapless> musepackGapless(OpenFile& file);

}  // namespace duetwave::decoding
