/*
 * Lays out a WAV header as bytes in a fixed-size array: the RIFF header, the format chunk and the
 * data chunk's header, one after another, each number little-endian.
 */
#include "mixing/wavelayout.h"

#include <algorithm>

namespace duetwave {

std::array<std::uint8_t, kWaveHeaderBytes> serializeWaveHeader(const RiffHeader& riff,
                                                               const FormatChunk& format,
                                                               const DataChunkHeader& data) {
    std::array<std::uint8_t, kWaveHeaderBytes> bytes{};
    std::uint8_t* at = bytes.data();
    at = std::copy(riff.chunkId.begin(), riff.chunkId.end(), at);
    // The put helpers return no cursor, so the cursor is stepped past what they write by hand: 4
    // bytes after riffSize, and 20 after the format chunk's size and its five fields.
    putLittleEndian32(at, riff.riffSize);
    at = std::copy(riff.formType.begin(), riff.formType.end(), at + 4);
    at = std::copy(format.chunkId.begin(), format.chunkId.end(), at);
    putLittleEndian32(at, format.chunkSize);
    putLittleEndian16(at + 4, format.formatTag);
    putLittleEndian16(at + 6, format.channels);
    putLittleEndian32(at + 8, format.sampleRateHz);
    putLittleEndian32(at + 12, format.byteRate);
    putLittleEndian16(at + 16, format.blockAlign);
    putLittleEndian16(at + 18, format.bitsPerSample);
    at = std::copy(data.chunkId.begin(), data.chunkId.end(), at + 20);
    putLittleEndian32(at, data.dataSizeBytes);
    return bytes;
}

}  // namespace duetwave
