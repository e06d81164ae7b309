// The order in which the decoders are asked whether a file is theirs: first
// what a header names (MPEG in a WAV file, a module, a container FFmpeg knows
// for sure), and only then MPEG audio by its frames, which chance can mimic.
#include "core/decoders/decoder.h"

namespace duetwave::decoding {

std::unique_ptr<Decoder> openStreamDecoder(OpenFile& file) {
    if (auto decoder = openMpegWaveDecoder(file)) return decoder;
    if (hasModuleHeader(file)) return nullptr;
    if (auto decoder = openFfmpegDecoder(file)) return decoder;
    return openMpegDecoder(file);
}

std::unique_ptr<Decoder> openAnyDecoder(OpenFile& file) {
    if (auto decoder = openStreamDecoder(file)) return decoder;
    return openModuleDecoder(file, kModuleSampleRateHz);
}

}  // namespace duetwave::decoding
