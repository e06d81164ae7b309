// The frame that encoders put before the audio of a layer III stream to
// describe it: Xing or Info (with LAME's extension, which gives the encoder's
// delay and padding) or Fraunhofer's VBRI. It holds no audio: players skip it
// and trim what the LAME extension names, which is what makes MP3s gapless.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/decoders/mpegprobe.h"

namespace duetwave::decoding {

struct MpegInfoFrame {
    std::int64_t frameCount = -1;  // audio frames after this one; -1 when not given
    std::int64_t byteCount = -1;   // bytes of the stream, this frame included; -1 when not given
    // From a LAME extension only: samples the encoder added before and after the audio.
    int encoderDelaySamples = -1;
    int encoderPaddingSamples = -1;
};

// What the frame described by `header` says of its stream, when it is an
// info frame; frame holds the whole frame.
std::optional<MpegInfoFrame> parseMpegInfoFrame(const MpegFrameHeader& header,
                                                std::span<const std::uint8_t> frame);

}  // namespace duetwave::decoding
