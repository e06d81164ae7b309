// Fuzzes the decoding layer with arbitrary bytes opened as a stream: the probe
// order, the MPEG probe and libmpg123, FFmpeg's demuxers and decoders through
// the file layer, and the channel's reading.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzzsupport.h"

namespace {
// Far beyond what any input of -max_len decodes to as a stream; the ceiling
// only guards against a decoder that never ends.
constexpr std::size_t kMaxDecodedBytes = 8u << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace duetwave;
    const QString path = fuzzing::scratchFolder().filePath(QStringLiteral("input"));
    fuzzing::writeFile(path, data, size);
    const auto layer = fuzzing::freshDecodingLayer();
    fuzzing::withoutFailure([&] {
        const DWORD channel =
            layer->BASS_StreamCreateFile(0, path.utf16(), 0, 0, BASS_STREAM_DECODE | BASS_UNICODE);
        if (channel == 0) {
            fuzzing::require(layer->BASS_ErrorGetCode() == BASS_ERROR_FILEFORM,
                             "a file that opens but is no stream is refused as such");
            return;
        }
        fuzzing::readThrough(*layer, channel, kMaxDecodedBytes);
    });
    return 0;
}
