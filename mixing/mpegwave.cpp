#include "mixing/mpegwave.h"

#include <array>
#include <cstring>

#include "mixing/byteorder.h"

namespace duetwave {
namespace {

constexpr std::int64_t kRiffHeaderBytes = 12;
constexpr std::int64_t kChunkHeaderBytes = 8;
constexpr int kWaveFormatExtensible = 0xFFFE;
constexpr std::int64_t kExtensibleFormatBytes = 40;  // up to the subformat's first bytes
constexpr std::int64_t kSubformatOffset = 24;
// Real files have a handful of chunks before their data; the bound keeps a
// file of endless empty chunks from costing more than a few reads.
constexpr int kMaxChunks = 64;

bool isMpegTag(int tag) {
    return tag == kWaveFormatMpeg || tag == kWaveFormatMpegLayer3;
}

// The MPEG format tag the format chunk at offset declares, or 0.
int mpegFormatTag(const ReadAt& readAt, std::int64_t offset, std::int64_t chunkBytes) {
    std::array<std::uint8_t, kExtensibleFormatBytes> format{};
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(chunkBytes, format.size()));
    const std::size_t got = readAt(offset, std::span(format).first(wanted));
    if (got < 2) return 0;
    int tag = getLittleEndianU16(format.data());
    if (tag == kWaveFormatExtensible && got >= kSubformatOffset + 2) {
        tag = getLittleEndianU16(format.data() + kSubformatOffset);
    }
    return isMpegTag(tag) ? tag : 0;
}

}  // namespace

std::optional<MpegWavePayload> findMpegWavePayload(const ReadAt& readAt,
                                                   std::int64_t fileSizeBytes) {
    std::array<std::uint8_t, kRiffHeaderBytes> riff{};
    if (readAt(0, riff) != riff.size() || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
        std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    int formatTag = 0;
    std::int64_t at = kRiffHeaderBytes;
    for (int chunk = 0; chunk < kMaxChunks && at + kChunkHeaderBytes <= fileSizeBytes; ++chunk) {
        std::array<std::uint8_t, kChunkHeaderBytes> header{};
        if (readAt(at, header) != header.size()) return std::nullopt;
        const std::int64_t bodyStart = at + kChunkHeaderBytes;
        const std::int64_t bodyBytes = getLittleEndianU32(header.data() + 4);
        if (std::memcmp(header.data(), "fmt ", 4) == 0) {
            formatTag = mpegFormatTag(readAt, bodyStart, bodyBytes);
            if (formatTag == 0) return std::nullopt;
        } else if (std::memcmp(header.data(), "data", 4) == 0) {
            // The format comes before the data in every file that is to be played.
            if (formatTag == 0) return std::nullopt;
            return MpegWavePayload{formatTag, bodyStart,
                                   std::min(bodyBytes, fileSizeBytes - bodyStart)};
        }
        at = bodyStart + bodyBytes + (bodyBytes & 1);  // chunks are padded to even sizes
    }
    return std::nullopt;
}

}  // namespace duetwave
