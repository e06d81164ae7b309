// The check word (CRC-16) that a layer III frame may carry after its header.
// libmpg123 does not look at it, so a frame whose side information was
// damaged decodes to noise without a word unless it is checked here.
#pragma once

#include <cstdint>
#include <span>

#include "core/decoders/mpegprobe.h"

namespace duetwave {

// Whether the check word of the frame that frame begins with matches the
// last two bytes of its header and its side information (headBytes of it
// are read). True for frames
// without one and for layers I and II (whose check covers more than this
// reads); false for a frame too short to hold what the word covers.
bool mpegCheckWordHolds(std::span<const std::uint8_t> frame);

// The check word that the header and side information at the start of frame
// (headBytes of it) call for, written in its place; nothing for a frame
// without one.
void writeMpegCheckWord(std::span<std::uint8_t> frame);

}  // namespace duetwave
