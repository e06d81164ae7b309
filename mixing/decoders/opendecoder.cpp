// The order in which the decoders are asked whether a file is theirs.
#include "mixing/decoders/decoder.h"

namespace duetwave::decoding {

std::unique_ptr<Decoder> openStreamDecoder(OpenFile& file) {
    if (auto decoder = openMpegDecoder(file)) return decoder;
    if (auto decoder = openMpegWaveDecoder(file)) return decoder;
    return openSndfileDecoder(file);
}

std::unique_ptr<Decoder> openAnyDecoder(OpenFile& file) {
    if (auto decoder = openStreamDecoder(file)) return decoder;
    return openModuleDecoder(file, kModuleSampleRateHz);
}

}  // namespace duetwave::decoding
