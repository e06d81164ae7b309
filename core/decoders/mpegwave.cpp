/*
 * Finds the data chunk of a RIFF WAVE file that holds MPEG audio. The chunk offsets come from
 * findWaveChunks, the format tag comes from the first bytes of the format chunk, and the data
 * length is cut to what the file holds.
 */
#include "core/decoders/mpegwave.h"

#include <algorithm>
#include <array>

#include "core/files/riffwave.h"

namespace duetwave {

std::optional<MpegWavePayload> findMpegWavePayload(const ReadAt& readAt,
                                                   std::int64_t fileSizeBytes) {
    const WaveChunks chunks = findWaveChunks(readAt, fileSizeBytes);
    if (chunks.problem != WaveChunks::Problem::None) return std::nullopt;
    std::array<std::uint8_t, 40> format{};
    // Reads at most 40 bytes and never past the format chunk's declared size. The tag is then
    // taken from only the bytes the read returned.
    const auto wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(chunks.formatBytes, format.size()));
    const std::size_t got = readAt(chunks.formatOffsetBytes, std::span(format).first(wanted));
    const std::uint16_t tag = waveFormatTag(std::span(format).first(got));
    if (tag != kWaveFormatMpeg && tag != kWaveFormatMpegLayer3) return std::nullopt;
    // A data size beyond the file's end means up to the end.
    return MpegWavePayload{tag, chunks.dataOffsetBytes,
                           std::min(chunks.dataBytes, fileSizeBytes - chunks.dataOffsetBytes)};
}

}  // namespace duetwave
