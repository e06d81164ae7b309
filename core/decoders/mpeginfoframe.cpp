#include "core/decoders/mpeginfoframe.h"

#include <cstring>

namespace duetwave::decoding {
namespace {

constexpr int kHeaderBytes = 4;
constexpr int kVbriOffsetBytes = kHeaderBytes + 32;
constexpr std::uint32_t kHasFrames = 1;
constexpr std::uint32_t kHasBytes = 2;
constexpr std::uint32_t kHasToc = 4;
constexpr std::uint32_t kHasQuality = 8;
constexpr int kTocBytes = 100;

std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

bool holds(std::span<const std::uint8_t> bytes, std::size_t at, const char* text) {
    const std::size_t length = std::strlen(text);
    return at + length <= bytes.size() && std::memcmp(bytes.data() + at, text, length) == 0;
}

// The Xing tag stands behind the side information, whose size depends on the
// version and the channels.
std::size_t xingOffset(const MpegFrameHeader& header) {
    const bool mono = header.channels == 1;
    if (header.version == 1) return kHeaderBytes + (mono ? 17 : 32);
    return kHeaderBytes + (mono ? 9 : 17);
}

std::optional<MpegInfoFrame> parseXing(std::span<const std::uint8_t> frame, std::size_t at) {
    if (!holds(frame, at, "Xing") && !holds(frame, at, "Info")) return std::nullopt;
    at += 4;
    if (at + 4 > frame.size()) return std::nullopt;
    const std::uint32_t flags = bigEndian32(frame, at);
    at += 4;
    MpegInfoFrame info;
    if (flags & kHasFrames) {
        if (at + 4 > frame.size()) return info;
        info.frameCount = bigEndian32(frame, at);
        at += 4;
    }
    if (flags & kHasBytes) {
        if (at + 4 > frame.size()) return info;
        info.byteCount = bigEndian32(frame, at);
        at += 4;
    }
    if (flags & kHasToc) at += kTocBytes;
    if (flags & kHasQuality) at += 4;
    // LAME's extension, also as FFmpeg's encoders write it: the encoder's
    // name, then at 21 bytes in twelve bits of delay and twelve of padding.
    if (!holds(frame, at, "LAME") && !holds(frame, at, "Lavf") && !holds(frame, at, "Lavc")) {
        return info;
    }
    if (at + 24 > frame.size()) return info;
    const std::uint32_t delayAndPadding = (std::uint32_t{frame[at + 21]} << 16) |
                                          (std::uint32_t{frame[at + 22]} << 8) | frame[at + 23];
    info.encoderDelaySamples = static_cast<int>(delayAndPadding >> 12);
    info.encoderPaddingSamples = static_cast<int>(delayAndPadding & 0xFFF);
    return info;
}

std::optional<MpegInfoFrame> parseVbri(std::span<const std::uint8_t> frame) {
    constexpr std::size_t at = kVbriOffsetBytes;
    if (!holds(frame, at, "VBRI") || at + 18 > frame.size()) return std::nullopt;
    MpegInfoFrame info;
    info.byteCount = bigEndian32(frame, at + 10);
    info.frameCount = bigEndian32(frame, at + 14);
    return info;
}

}  // namespace

std::optional<MpegInfoFrame> parseMpegInfoFrame(const MpegFrameHeader& header,
                                                std::span<const std::uint8_t> frame) {
    if (header.layer != 3) return std::nullopt;
    if (auto xing = parseXing(frame, xingOffset(header))) return xing;
    return parseVbri(frame);
}

}  // namespace duetwave::decoding
