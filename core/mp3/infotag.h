// lame's Info tag, the first frame of a file it writes: how many frames and
// bytes follow, where to seek, the delay and padding to drop, the ReplayGain
// and the music's checksum. A segmented encode writes the one a single lame
// writes: another lame's tag for the same settings, with the whole music's totals.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace duetwave::mp3 {

// CRC-16 as lame sums the music and its tag (polynomial 0x8005, reflected).
std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);

struct MusicTotals {
    std::uint32_t frames = 0;              // the audio frames after the tag
    std::uint32_t audioBytes = 0;          // their bytes
    std::uint16_t musicCrc = 0;            // over those bytes
    std::optional<int> radioGainTenthsDb;  // none: not one whole window of music
};

// lame's table of contents for a constant bit rate stream of so many frames.
std::array<std::uint8_t, 100> constantRateToc(std::uint32_t frames, int bitrateKbps);

// The template tag frame with the totals of the music written in; empty when
// the template is no tag of lame's.
std::vector<std::uint8_t> tagFor(std::span<const std::uint8_t> templateFrame,
                                 const MusicTotals& totals);

}  // namespace duetwave::mp3
