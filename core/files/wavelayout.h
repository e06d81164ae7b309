// The program's WAV layout: a canonical 44-byte PCM header, then the samples.
// All integers little-endian; the size fields are signed 32-bit.
#pragma once

#include <array>
#include <cstdint>

#include "core/floor/byteorder.h"

namespace duetwave {

inline constexpr int kWaveHeaderBytes = 44;
inline constexpr int kRiffSizeOffset = 4;
inline constexpr int kDataSizeOffset = 40;
// The largest data size the signed RIFF size field can describe (2^31 - 1 - 44).
inline constexpr std::int64_t kMaxWaveDataBytes = 2147483603;

struct RiffHeader {
    std::array<char, 4> chunkId{'R', 'I', 'F', 'F'};
    std::int32_t riffSize = 0;
    std::array<char, 4> formType{'W', 'A', 'V', 'E'};
};

struct FormatChunk {
    std::array<char, 4> chunkId{'f', 'm', 't', ' '};
    std::int32_t chunkSize = 16;
    std::int16_t formatTag = 1;
    std::int16_t channels = 0;
    std::int32_t sampleRateHz = 0;
    std::int32_t byteRate = 0;
    std::int16_t blockAlign = 0;
    std::int16_t bitsPerSample = 0;
};

struct DataChunkHeader {
    std::array<char, 4> chunkId{'d', 'a', 't', 'a'};
    std::int32_t dataSizeBytes = 0;
};

// The 44 header bytes of the three records, in file order.
std::array<std::uint8_t, kWaveHeaderBytes> serializeWaveHeader(const RiffHeader& riff,
                                                               const FormatChunk& format,
                                                               const DataChunkHeader& data);

// The format chunk of integer PCM; the caller keeps the products in range.
FormatChunk pcmFormatChunk(int channels, int sampleRateHz, int bitsPerSample);

// Both size fields for dataSizeBytes of samples (at most kMaxWaveDataBytes).
void setWaveDataSize(RiffHeader& riff, DataChunkHeader& data, std::int32_t dataSizeBytes);

// The whole header of a PCM file of dataSizeBytes. A size of -1 writes both
// size fields as 0xFFFFFFFF, which readers of a stream take for "unknown".
std::array<std::uint8_t, kWaveHeaderBytes> makeWaveHeader(int channels, int sampleRateHz,
                                                          int bitsPerSample,
                                                          std::int32_t dataSizeBytes);

}  // namespace duetwave
