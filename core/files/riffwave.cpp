#include "core/files/riffwave.h"

#include <array>
#include <cstring>

#include "core/floor/byteorder.h"

namespace duetwave {
namespace {

constexpr std::int64_t kRiffHeaderBytes = 12;
constexpr std::int64_t kChunkHeaderBytes = 8;
constexpr std::size_t kSubformatOffset = 24;
// Real files have a handful of chunks before their data; the bound keeps a
// file of endless empty chunks from costing more than a few reads.
constexpr int kMaxChunks = 64;

}  // namespace

WaveChunks findWaveChunks(const ReadAt& readAt, std::int64_t fileSizeBytes) {
    WaveChunks chunks;
    std::array<std::uint8_t, kRiffHeaderBytes> riff{};
    if (readAt(0, riff) != riff.size() || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
        std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
        chunks.problem = WaveChunks::Problem::NotRiffWave;
        return chunks;
    }
    bool haveFormat = false;
    std::int64_t at = kRiffHeaderBytes;
    for (int chunk = 0; chunk < kMaxChunks && at + kChunkHeaderBytes <= fileSizeBytes; ++chunk) {
        std::array<std::uint8_t, kChunkHeaderBytes> header{};
        if (readAt(at, header) != header.size()) break;
        const std::int64_t bodyStart = at + kChunkHeaderBytes;
        const std::int64_t bodyBytes = getLittleEndianU32(header.data() + 4);
        if (std::memcmp(header.data(), "fmt ", 4) == 0 && !haveFormat) {
            haveFormat = true;
            chunks.formatOffsetBytes = bodyStart;
            chunks.formatBytes = bodyBytes;
        } else if (std::memcmp(header.data(), "data", 4) == 0) {
            // The format comes before the data in every file that is to be played.
            if (!haveFormat) break;
            chunks.dataOffsetBytes = bodyStart;
            chunks.dataBytes = bodyBytes;
            return chunks;
        }
        at = bodyStart + bodyBytes + (bodyBytes & 1);  // chunks are padded to even sizes
    }
    chunks.problem = haveFormat ? WaveChunks::Problem::NoData : WaveChunks::Problem::NoFormat;
    return chunks;
}

std::uint16_t waveFormatTag(std::span<const std::uint8_t> formatBody) {
    if (formatBody.size() < 2) return 0;
    const std::uint16_t tag = getLittleEndianU16(formatBody.data());
    if (tag == kWaveFormatExtensible && formatBody.size() >= kSubformatOffset + 2) {
        return getLittleEndianU16(formatBody.data() + kSubformatOffset);
    }
    return tag;
}

}  // namespace duetwave
