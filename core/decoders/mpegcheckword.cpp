#include "core/decoders/mpegcheckword.h"

namespace duetwave {
namespace {

// CRC-16 as MPEG audio reckons it: polynomial 0x8005, from all ones, most
// significant bit first.
std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    for (const std::uint8_t byte : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
        }
    }
    return crc;
}

}  // namespace

bool mpegCheckWordHolds(std::span<const std::uint8_t> frame) {
    const auto header = parseMpegFrameHeader(frame);
    if (!header || !header->hasCrc || header->layer != 3) return true;
    const auto checkedBytes = static_cast<std::size_t>(headBytes(*header));
    if (frame.size() < checkedBytes) return false;
    std::uint16_t crc = crc16(frame.subspan(2, 2), 0xFFFF);
    crc = crc16(frame.subspan(kMpegHeaderBytes + kMpegCheckWordBytes,
                              checkedBytes - kMpegHeaderBytes - kMpegCheckWordBytes),
                crc);
    return crc == ((frame[kMpegHeaderBytes] << 8) | frame[kMpegHeaderBytes + 1]);
}

}  // namespace duetwave
