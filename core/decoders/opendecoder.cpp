// The order in which the decoders are asked whether a file is theirs: first
// what a header names (MPEG in a WAV file, a module, a container FFmpeg knows
// for sure), and only then MPEG audio by its frames, which chance can mimic.
// A file whose MPEG frames begin right behind its leading tags names its
// format as clearly as a header does: it goes straight to libmpg123, and
// FFmpeg never sees it.
#include "core/decoders/decoder.h"
#include "core/decoders/mpegprobe.h"

namespace duetwave::decoding {
namespace {

bool beginsAsMpegAudio(OpenFile& file) {
    const auto start = findMpegAudio(readerOf(file), file.sizeBytes());
    return start && !start->behindJunk;
}

}  // namespace

std::unique_ptr<Decoder> openStreamDecoder(OpenFile& file) {
    if (auto decoder = openMpegWaveDecoder(file)) return decoder;
    if (hasModuleHeader(file)) return nullptr;
    if (beginsAsMpegAudio(file)) return openMpegDecoder(file);
    if (auto decoder = openFfmpegDecoder(file)) return decoder;
    return openMpegDecoder(file);
}

std::unique_ptr<Decoder> openAnyDecoder(OpenFile& file) {
    if (auto decoder = openStreamDecoder(file)) return decoder;
    return openModuleDecoder(file, kModuleSampleRateHz);
}

}  // namespace duetwave::decoding
