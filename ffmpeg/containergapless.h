// Gapless information that containers carry and FFmpeg leaves unapplied:
// iTunes' iTunSMPB tag, the stream header of a Musepack SV8 file and the
// granule positions of a Speex stream in Ogg.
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

// From the stream header: the silence in front that is no audio (the
// encoder's, or what a cut left of the first frames), and the length of the
// audio behind it, which the header's sample count includes.
struct MusepackGapless {
    std::int64_t silenceFrames = 0;
    std::int64_t lengthFrames = 0;
};
std::optional<MusepackGapless> musepackGapless(OpenFile& file);

// The first Speex stream of an Ogg file as libspeex's own decoder ends it:
// the first page's granule position drops the encoder's look-ahead and the
// decoder's from the first packet, the last page's ends the audio. Frames
// of the decoded stream, which begins with the first packet's.
struct SpeexGapless {
    std::int64_t skipFrames = 0;
    std::int64_t lengthFrames = 0;
};
std::optional<SpeexGapless> speexGapless(OpenFile& file);

}  // namespace duetwave::decoding
