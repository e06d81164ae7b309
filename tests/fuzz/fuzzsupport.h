// What the fuzz targets share: a way to fail loudly on a broken promise, the
// input written to a file (the code under test opens paths only), and a read
// through a decoding channel that checks what the layer promises and stops at
// a ceiling, since a module can play for hours.
#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/decode/bass.h"
#include "core/files/localfiles.h"
#include "core/floor/failure.h"
#include "tests/support/forwardingaudio.h"

namespace duetwave::fuzzing {

// libFuzzer keeps the input that made the process abort.
inline void require(bool holds, const char* promise) {
    if (!holds) {
        std::fprintf(stderr, "broken promise: %s\n", promise);
        std::abort();
    }
}

// The folder the inputs are written to, made once per fuzzing process.
inline const QTemporaryDir& scratchFolder() {
    static const QTemporaryDir folder;
    require(folder.isValid(), "a scratch folder can be made");
    return folder;
}

inline void writeFile(const QString& path, const std::uint8_t* data, std::size_t size) {
    QFile file(path);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the scratch file opens");
    require(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
                static_cast<qint64>(size),
            "the scratch file is written whole");
}

// Runs one input through the layer. Damaged audio is skipped, never a
// failure: nothing may fail on a file that reads without error.
template <typename Body>
void withoutFailure(Body body) {
    try {
        body();
    } catch (const RuntimeFailure&) {
        require(false, "damage is skipped: no failure comes of a file that reads");
    }
}

// A decoding layer of its own for each input, so that nothing one input did
// carries over to the next and every finding reproduces from its input alone.
inline std::unique_ptr<AudioLibrary> freshDecodingLayer() {
    static LocalFiles files;  // keeps no state between inputs
    auto layer = duetwave::testing::readyDecodingLayer(files);
    require(layer->BASS_ErrorGetCode() == BASS_OK, "the layer initialises");
    return layer;
}

// Reads the channel to its end or to maxDecodedBytes, asking in turn for the
// program's block size, exactly one stereo frame, less than any frame, an odd
// count and a large block; then frees it.
inline void readThrough(AudioLibrary& layer, DWORD channel, std::size_t maxDecodedBytes) {
    constexpr std::array<DWORD, 5> kRequestBytes{20000, 4, 1, 6, 65536};
    BASS_CHANNELINFO info;
    require(layer.BASS_ChannelGetInfo(channel, &info) != 0, "an open channel describes itself");
    require(info.chans == 1 || info.chans == 2, "one or two channels");
    require(info.freq > 0, "a sample rate");
    const std::size_t frameBytes = info.chans * sizeof(std::int16_t);
    layer.BASS_ChannelGetLength(channel, BASS_POS_BYTE);

    std::vector<std::uint8_t> block(kRequestBytes.back());
    std::size_t decodedBytes = 0;
    bool ended = false;
    for (std::size_t turn = 0; decodedBytes < maxDecodedBytes; ++turn) {
        const bool active = layer.BASS_ChannelIsActive(channel) == BASS_ACTIVE_PLAYING;
        const DWORD wantedBytes = kRequestBytes[turn % kRequestBytes.size()];
        const DWORD gotBytes = layer.BASS_ChannelGetData(channel, block.data(), wantedBytes);
        if (!active) {
            ended = true;
            require(
                gotBytes == static_cast<DWORD>(-1) && layer.BASS_ErrorGetCode() == BASS_ERROR_ENDED,
                "a channel that has ended delivers nothing and says why");
            break;
        }
        require(gotBytes <= wantedBytes && gotBytes % frameBytes == 0,
                "an active channel delivers whole frames, no more than asked for");
        require(gotBytes > 0 || wantedBytes < frameBytes, "an active channel delivers a frame");
        decodedBytes += gotBytes;
        require(layer.BASS_ChannelGetPosition(channel, BASS_POS_BYTE) == decodedBytes,
                "the position counts the bytes delivered");
    }
    const auto skippedAt = layer.skippedDamageSeconds(channel);
    if (ended && skippedAt) {
        const auto decodedFrames = static_cast<double>(decodedBytes / frameBytes);
        require(*skippedAt >= 0 && *skippedAt * info.freq <= decodedFrames + 0.5,
                "damage is skipped at a place within the audio decoded");
    }
    require(layer.BASS_ChannelFree(channel) != 0, "an open channel is freed");
}

}  // namespace duetwave::fuzzing
