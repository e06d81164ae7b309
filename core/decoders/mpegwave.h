// MPEG audio stored in a RIFF WAVE file, as older Windows tools and broadcast
// software write it: format tag 0x0055 (layer III) or 0x0050 (layers I and
// II), the frames as they are in the data chunk.
#pragma once

#include <cstdint>
#include <optional>

#include "core/files/filelayer.h"
#include "core/files/riffwave.h"

namespace duetwave {

struct MpegWavePayload {
    int formatTag = 0;
    std::int64_t offsetBytes = 0;  // where the data chunk's bytes begin
    std::int64_t lengthBytes = 0;  // how many of them the file holds
};

// The data chunk of a RIFF WAVE file whose format chunk declares MPEG audio
// (also as the subformat of an extensible format chunk), or nothing for any
// other file. A data size beyond the file's end, as writers that never come
// back to fill it in leave it, means up to the end.
std::optional<MpegWavePayload> findMpegWavePayload(const ReadAt& readAt,
                                                   std::int64_t fileSizeBytes);

}  // namespace duetwave
