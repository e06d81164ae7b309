/*
 * Builds the 44-byte header of the program's PCM WAV files. pcmFormatChunk derives the format
 * record from channels, rate and sample width, and setWaveDataSize fills both size fields from the
 * data size. serializeWaveHeader lays the three records out little-endian in file order, and
 * makeWaveHeader chains all three steps.
 */
#include "core/files/wavelayout.h"

#include <algorithm>

namespace duetwave {

std::array<std::uint8_t, kWaveHeaderBytes> serializeWaveHeader(const RiffHeader& riff,
                                                               const FormatChunk& format,
                                                               const DataChunkHeader& data) {
    std::array<std::uint8_t, kWaveHeaderBytes> bytes{};
    std::uint8_t* at = bytes.data();
    at = std::copy(riff.chunkId.begin(), riff.chunkId.end(), at);
    putLittleEndian32(at, riff.riffSize);
    // at + 4 steps past the RIFF size just written at at.
    at = std::copy(riff.formType.begin(), riff.formType.end(), at + 4);
    at = std::copy(format.chunkId.begin(), format.chunkId.end(), at);
    putLittleEndian32(at, format.chunkSize);
    putLittleEndian16(at + 4, format.formatTag);
    putLittleEndian16(at + 6, format.channels);
    putLittleEndian32(at + 8, format.sampleRateHz);
    putLittleEndian32(at + 12, format.byteRate);
    putLittleEndian16(at + 16, format.blockAlign);
    putLittleEndian16(at + 18, format.bitsPerSample);
    // at + 20 steps past the 4-byte chunk size and the 16-byte format body written at offsets 4
    // through 19.
    at = std::copy(data.chunkId.begin(), data.chunkId.end(), at + 20);
    putLittleEndian32(at, data.dataSizeBytes);
    return bytes;
}

FormatChunk pcmFormatChunk(int channels, int sampleRateHz, int bitsPerSample) {
    FormatChunk format;
    format.channels = static_cast<std::int16_t>(channels);
    format.sampleRateHz = sampleRateHz;
    format.bitsPerSample = static_cast<std::int16_t>(bitsPerSample);
    // For example, 2 channels of 16 bits give a blockAlign of 4; at 44100 Hz the byteRate is
    // 176400.
    format.blockAlign = static_cast<std::int16_t>(channels * bitsPerSample / 8);
    format.byteRate = format.blockAlign * sampleRateHz;
    return format;
}

void setWaveDataSize(RiffHeader& riff, DataChunkHeader& data, std::int32_t dataSizeBytes) {
    // The RIFF size counts everything after its own id and size field: 1000 data bytes give 1000 +
    // 44 - 8 = 1036.
    riff.riffSize = dataSizeBytes + kWaveHeaderBytes - 8;
    data.dataSizeBytes = dataSizeBytes;
}

std::array<std::uint8_t, kWaveHeaderBytes> makeWaveHeader(int channels, int sampleRateHz,
                                                          int bitsPerSample,
                                                          std::int32_t dataSizeBytes) {
    RiffHeader riff;
    DataChunkHeader data;
    if (dataSizeBytes < 0) {
        riff.riffSize = -1;
        data.dataSizeBytes = -1;
    } else {
        setWaveDataSize(riff, data, dataSizeBytes);
    }
    return serializeWaveHeader(riff, pcmFormatChunk(channels, sampleRateHz, bitsPerSample), data);
}

}  // namespace duetwave
