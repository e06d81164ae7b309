/*
 * Checks and writes the CRC-16 of a layer III frame, summed over the header's last two bytes and
 * then the side information past the check word, so the word never covers itself.
 */
#include "core/decoders/mpegcheckword.h"

namespace duetwave {
namespace {

// CRC-16 as MPEG audio reckons it: polynomial 0x8005, from all ones, most
// significant bit first.
std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    for (const std::uint8_t byte : bytes) {
        // Each byte enters the top of the register; a one shifted out feeds back the polynomial.
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
        }
    }
    return crc;
}

// The word over the header's last two bytes and the side information.
std::uint16_t layerThreeCheckWord(std::span<const std::uint8_t> head) {
    const std::uint16_t crc = crc16(head.subspan(2, 2), 0xFFFF);
    // The sum of the header bytes carries on, unreset, into the side information.
    return crc16(head.subspan(kMpegHeaderBytes + kMpegCheckWordBytes), crc);
}

}  // namespace

bool mpegCheckWordHolds(std::span<const std::uint8_t> frame) {
    const auto header = parseMpegFrameHeader(frame);
    // Without a word or outside layer III there is nothing checked, so the frame passes.
    if (!header || !header->hasCrc || header->layer != 3) return true;
    const auto checkedBytes = static_cast<std::size_t>(headBytes(*header));
    if (frame.size() < checkedBytes) return false;
    // The stored word is read high byte first.
    return layerThreeCheckWord(frame.first(checkedBytes)) ==
           ((frame[kMpegHeaderBytes] << 8) | frame[kMpegHeaderBytes + 1]);
}

void writeMpegCheckWord(std::span<std::uint8_t> frame) {
    const auto header = parseMpegFrameHeader(frame);
    if (!header || !header->hasCrc || header->layer != 3) return;
    const auto checkedBytes = static_cast<std::size_t>(headBytes(*header));
    if (frame.size() < checkedBytes) return;
    const std::uint16_t crc = layerThreeCheckWord(frame.first(checkedBytes));
    frame[kMpegHeaderBytes] = static_cast<std::uint8_t>(crc >> 8);
    frame[kMpegHeaderBytes + 1] = static_cast<std::uint8_t>(crc & 0xFF);
}

}  // namespace duetwave
