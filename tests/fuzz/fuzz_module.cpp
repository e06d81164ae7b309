// Fuzzes the decoding layer with arbitrary bytes opened as a music module:
// libopenmpt's header probe and loaders, and the rendering.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzzsupport.h"

namespace {
// A module renders until its song ends, which can be hours away. About 6
// seconds at 44.1 kHz take a song through its first patterns at more than
// twice the executions per second of 8 MiB.
constexpr std::size_t kMaxDecodedBytes = 1u << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace duetwave;
    const QString path = fuzzing::scratchFolder().filePath(QStringLiteral("input"));
    fuzzing::writeFile(path, data, size);
    const auto layer = fuzzing::freshDecodingLayer();
    fuzzing::withoutFailure([&] {
        // The flags the program loads modules with.
        const DWORD channel = layer->BASS_MusicLoad(
            0, path.utf16(), 0, 0,
            BASS_MUSIC_DECODE | BASS_MUSIC_PRESCAN | BASS_MUSIC_RAMP | BASS_UNICODE, 0);
        if (channel == 0) {
            fuzzing::require(layer->BASS_ErrorGetCode() == BASS_ERROR_FILEFORM,
                             "a file that opens but is no module is refused as such");
            return;
        }
        fuzzing::readThrough(*layer, channel, kMaxDecodedBytes);
    });
    return 0;
}
