// Finding one's way in a RIFF WAVE file: the format chunk and the data chunk
// after it, however many other chunks stand around them, and the format tag.
#pragma once

#include <cstdint>
#include <span>

#include "core/files/filelayer.h"

namespace duetwave {

inline constexpr std::uint16_t kWaveFormatPcm = 0x0001;
inline constexpr std::uint16_t kWaveFormatFloat = 0x0003;
inline constexpr std::uint16_t kWaveFormatMpeg = 0x0050;
inline constexpr std::uint16_t kWaveFormatMpegLayer3 = 0x0055;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

struct WaveChunks {
    enum class Problem { None, NotRiffWave, NoFormat, NoData };
    Problem problem = Problem::None;
    std::int64_t formatOffsetBytes = 0;  // where the format chunk's body begins
    std::int64_t formatBytes = 0;        // its size, as declared
    std::int64_t dataOffsetBytes = 0;    // where the samples begin
    std::int64_t dataBytes = 0;          // their size, as declared
};

// The first format chunk and the first data chunk after it. A file of more
// chunks than any real one has before its data counts as having no data.
WaveChunks findWaveChunks(const ReadAt& readAt, std::int64_t fileSizeBytes);

// The format tag a format chunk's body declares; for an extensible format
// chunk, its subformat's. 0 when the body is too short to say.
std::uint16_t waveFormatTag(std::span<const std::uint8_t> formatBody);

}  // namespace duetwave
