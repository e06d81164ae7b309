/*
 * Fills a copy of lame's own tag frame with the totals of a stitched stream: its frame and byte
 * counts, a seek table rebuilt the way lame builds one for a constant rate, the ReplayGain field,
 * the music's CRC and, last, the tag's own CRC. The seek table depends only on the frame count and
 * the template header's bit rate.
 */
#include "core/mp3/infotag.h"

#include <algorithm>
#include <cmath>

#include "core/mp3/mp3frame.h"

namespace duetwave::mp3 {
namespace {

// Offsets from the "Info" word.
constexpr std::size_t kFramesAt = 8;
constexpr std::size_t kBytesAt = 12;
constexpr std::size_t kTocAt = 16;
constexpr std::size_t kRadioGainAt = 135;
constexpr std::size_t kMusicLengthAt = 148;
constexpr std::size_t kMusicCrcAt = 152;
constexpr std::size_t kTagCrcAt = 154;

// Each entry is one byte put through eight shift-and-xor steps, so crc16 can take a whole byte at
// a time.
std::array<std::uint16_t, 256> crcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xA001u : value >> 1;
        table[i] = static_cast<std::uint16_t>(value);
    }
    return table;
}

void put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

// Name code "radio", originator "set automatically", sign and magnitude.
std::uint16_t radioGainField(const std::optional<int>& tenthsDb) {
    if (!tenthsDb) return 0;
    // The clamp keeps the magnitude within the nine bits below the sign bit; -35 tenths gives the
    // sign bit with magnitude 35.
    const int gain = std::clamp(*tenthsDb, -0x1FE, 0x1FE);
    return static_cast<std::uint16_t>(0x2000 | 0xC00 | (gain < 0 ? 0x200 : 0) | std::abs(gain));
}

}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    static const auto table = crcTable();
    for (const std::uint8_t byte : bytes) {
        // Passing an earlier result as crc carries on a sum over bytes that come in pieces, which
        // gives the same value as one call over all of them.
        crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ byte) & 0xFF]);
    }
    return crc;
}

std::array<std::uint8_t, 100> constantRateToc(std::uint32_t frames, int bitrateKbps) {
    // lame keeps the running sum of the bit rates in 400 slots, taking every
    // frame, then every second, fourth... as they fill.
    constexpr int kSlots = 400;
    std::array<int, kSlots> runningSums{};
    int sum = 0;
    int seen = 0;
    int every = 1;
    int used = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        sum += bitrateKbps;
        if (++seen < every) continue;
        if (used < kSlots) {
            runningSums[static_cast<std::size_t>(used++)] = sum;
            seen = 0;
        }
        // When all 400 slots fill, the odd slots move down into the first 200 and the spacing
        // doubles; with 800 frames the slots end up holding the sums after frames 4, 8 … 800, and
        // 200 of them are in use.
        if (used == kSlots) {
            for (int k = 1; k < kSlots; k += 2)
                runningSums[static_cast<std::size_t>(k / 2)] =
                    runningSums[static_cast<std::size_t>(k)];
            every *= 2;
            used /= 2;
        }
    }
    std::array<std::uint8_t, 100> toc{};
    if (used <= 0) return toc;
    for (int i = 1; i < 100; ++i) {
        // As lame reckons it: the fraction in float, the point in double.
        const float fraction = static_cast<float>(i) / 100.0f;
        const int slot =
            std::min(static_cast<int>(std::floor(fraction * static_cast<float>(used))), used - 1);
        const float reached = static_cast<float>(runningSums[static_cast<std::size_t>(slot)]);
        // With 800 frames, used is 200; for i = 50 the slot is 100, which holds the sum after
        // frame 404, so 256 * 404 / 800 gives 129. Entry 0 stays 0, and the full sum would give
        // 256, which is why the result is capped at 255.
        const int point = static_cast<int>(256. * reached / static_cast<float>(sum));
        toc[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::min(point, 255));
    }
    return toc;
}

std::vector<std::uint8_t> tagFor(std::span<const std::uint8_t> templateFrame,
                                 const MusicTotals& totals) {
    const auto header = parseMpegFrameHeader(templateFrame);
    if (!header || header->layer != 3) return {};
    const auto infoAt = static_cast<std::size_t>(4 + sideInfoBytes(*header));
    if (templateFrame.size() < infoAt + kTagCrcAt + 2 || !isTagFrame(templateFrame, *header))
        return {};
    std::vector<std::uint8_t> frame(templateFrame.begin(), templateFrame.end());
    std::uint8_t* info = frame.data() + infoAt;
    // The count includes the tag frame itself: 1000 audio bytes after a 417-byte tag give 1417.
    const std::uint32_t streamBytes = totals.audioBytes + static_cast<std::uint32_t>(frame.size());
    put32(info + kFramesAt, totals.frames);
    put32(info + kBytesAt, streamBytes);
    const auto toc = constantRateToc(totals.frames, header->bitrateKbps);
    std::copy(toc.begin(), toc.end(), info + kTocAt);
    put16(info + kRadioGainAt, radioGainField(totals.radioGainTenthsDb));
    put32(info + kMusicLengthAt, streamBytes);
    put16(info + kMusicCrcAt, totals.musicCrc);
    // Written last because it covers every byte from the frame's start up to this field, including
    // the fields filled in above.
    put16(info + kTagCrcAt, crc16(std::span(frame).first(infoAt + kTagCrcAt)));
    return frame;
}

}  // namespace duetwave::mp3
