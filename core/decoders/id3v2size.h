// The sizes of an ID3v2 tag, as its header and its footer both store them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace duetwave {

// The header, and the footer that may close the tag, are this long.
inline constexpr int kId3v2HeaderBytes = 10;

// The size of the tag's body from its ten-byte header or footer: four bytes
// of seven bits each. Nothing when a top bit is set: no tag stores that.
inline std::optional<std::int64_t> id3v2BodyBytes(std::span<const std::uint8_t> headerOrFooter) {
    if (headerOrFooter.size() < kId3v2HeaderBytes) return std::nullopt;
    std::int64_t bodyBytes = 0;
    for (std::size_t i = 6; i < 10; ++i) {
        if (headerOrFooter[i] & 0x80) return std::nullopt;
        bodyBytes = (bodyBytes << 7) | headerOrFooter[i];
    }
    return bodyBytes;
}

}  // namespace duetwave
