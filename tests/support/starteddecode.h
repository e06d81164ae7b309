// A decode that passes over the start of a file against the decode of the
// whole file, sample for sample from the point passed to, as a segment of a
// parallel encode reads its inputs.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "core/decoders/decodedinput.h"

namespace duetwave {
class LocalFiles;
}

namespace duetwave::testing {

struct StartedDecode {
    std::vector<std::int16_t> samples;  // from the point passed to on
    std::int64_t skippedFrames = 0;
    int channels = 0;
    std::int64_t frameCount() const { return channels > 0 ? std::ssize(samples) / channels : 0; }
};

// The file decoded through the decoders openDecoder picks, after passing over
// startFrame frames; read through files where given, else from the disk.
StartedDecode decodeFrom(LocalFiles& files, const QString& path, std::int64_t startFrame,
                         const DecodedInput::OpenDecoder& openDecoder);
StartedDecode decodeFrom(const QString& path, std::int64_t startFrame,
                         const DecodedInput::OpenDecoder& openDecoder);

// Start points all over a stream of totalFrames: the very first frames, each
// of `boundaries` (where its packets or frames begin) and the frames either
// side of it, points spread through it, and at and past its end.
std::vector<std::int64_t> startPoints(std::int64_t totalFrames,
                                      const std::vector<std::int64_t>& boundaries);

// Every start point gives the whole decode's samples from that point on.
void expectExactFromEveryStart(LocalFiles& files, const QString& path,
                               const DecodedInput::OpenDecoder& openDecoder,
                               const std::vector<std::int64_t>& starts);
void expectExactFromEveryStart(const QString& path, const DecodedInput::OpenDecoder& openDecoder,
                               const std::vector<std::int64_t>& starts);

}  // namespace duetwave::testing
