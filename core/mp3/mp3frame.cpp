/*
 * Reads what lame's layer III frames carry past the header, and works out the rate arithmetic a
 * segmented encode depends on. Side information is read bit by bit to find each frame's back
 * pointer and its total audio bits.
 */
#include "core/mp3/mp3frame.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace duetwave::mp3 {
namespace {

unsigned readBits(std::span<const std::uint8_t> bytes, std::size_t& bitPosition, int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i, ++bitPosition) {
        // Most significant bit first; the caller must keep bitPosition inside bytes.
        value = (value << 1) | ((bytes[bitPosition / 8] >> (7 - bitPosition % 8)) & 1u);
    }
    return value;
}

}  // namespace

SideInfo parseSideInfo(std::span<const std::uint8_t> frame, const MpegFrameHeader& header) {
    const int channels = header.channels;
    std::size_t at = static_cast<std::size_t>(4 + (header.hasCrc ? 2 : 0)) * 8;
    SideInfo side;
    int granules = 1;
    int granuleChannelBits = 63;
    // MPEG-1 has a nine-bit back pointer, then private bits and four scfsi bits per channel, then
    // two granules of 59-bit blocks; the other versions have eight bits, one or two private bits
    // and a single granule of 63-bit blocks.
    if (header.version == 1) {
        side.mainDataBeginBytes = static_cast<int>(readBits(frame, at, 9));
        at += static_cast<std::size_t>((channels == 1 ? 5 : 3) + 4 * channels);  // private, scfsi
        granules = 2;
        granuleChannelBits = 59;
    } else {
        side.mainDataBeginBytes = static_cast<int>(readBits(frame, at, 8));
        at += static_cast<std::size_t>(channels == 1 ? 1 : 2);
    }
    for (int i = 0; i < granules * channels; ++i) {
        // Only the first twelve bits of each block (part2_3_length) are summed, so stereo MPEG-1
        // adds four of them.
        side.audioBits += static_cast<int>(readBits(frame, at, 12));
        at += static_cast<std::size_t>(granuleChannelBits - 12);
    }
    return side;
}

bool isTagFrame(std::span<const std::uint8_t> frame, const MpegFrameHeader& header) {
    const auto word = static_cast<std::size_t>(4 + sideInfoBytes(header));
    return frame.size() >= word + 4 && (std::memcmp(frame.data() + word, "Info", 4) == 0 ||
                                        std::memcmp(frame.data() + word, "Xing", 4) == 0);
}

bool isTagPlace(std::span<const std::uint8_t> frame, const MpegFrameHeader& header) {
    // Zeros in every byte after the four header bytes count as the placeholder; a frame that is
    // only a header does not.
    return isTagFrame(frame, header) ||
           (frame.size() > 4 &&
            std::all_of(frame.begin() + 4, frame.end(), [](std::uint8_t b) { return b == 0; }));
}

int mpegVersionForRate(int sampleRateHz) {
    for (const int rate : {44100, 48000, 32000}) {
        if (sampleRateHz == rate) return 1;
        if (sampleRateHz == rate / 2) return 2;
        // For example, 22050 gives 2 and 8000 gives 25.
        if (sampleRateHz == rate / 4) return 25;
    }
    return 0;
}

int samplesPerFrame(int mpegVersion) {
    return mpegVersion == 1 ? 1152 : 576;
}

int paddingPeriodFrames(int sampleRateHz) {
    const int version = mpegVersionForRate(sampleRateHz);
    if (version == 0) return 0;
    // A frame is bytesPerKbps * kbps / rate bytes. The layer III bit rates of
    // a version have 8 kbit/s for their greatest common divisor, so the
    // period of 8 kbit/s is a multiple of every one of theirs.
    const long bytesPerKbps = version == 1 ? 144000 : 72000;
    // At 44100 Hz the numerator is 1152000 and the gcd is 900, so the period is 49 frames; at
    // 48000 and 32000 the gcd is the rate itself, so the period is 1.
    return static_cast<int>(sampleRateHz /
                            std::gcd(bytesPerKbps * 8, static_cast<long>(sampleRateHz)));
}

}  // namespace duetwave::mp3
