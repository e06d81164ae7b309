#include "core/mix/mixedstream.h"

#include <algorithm>

#include "core/mix/mixrule.h"

namespace duetwave {
namespace {

// Fills up to maxFrames from the stream, fewer only at its end, and zeros
// after what it gave.
std::size_t readFully(PcmStream& stream, bool& ended, std::int16_t* into, std::size_t maxFrames,
                      std::size_t channels) {
    std::size_t frames = 0;
    while (frames < maxFrames && !ended) {
        const std::size_t got = stream.read(into + frames * channels, maxFrames - frames);
        if (got == 0) ended = true;
        frames += got;
    }
    std::fill(into + frames * channels, into + maxFrames * channels, std::int16_t{0});
    return frames;
}

}  // namespace

MixedStream::MixedStream(PcmStream& first, PcmStream& second) : first_(first), second_(second) {}

std::int64_t MixedStream::totalFrames() const {
    const std::int64_t first = first_.totalFrames();
    const std::int64_t second = second_.totalFrames();
    return first < 0 || second < 0 ? -1 : std::max(first, second);
}

std::size_t MixedStream::read(std::int16_t* interleaved, std::size_t maxFrames) {
    const auto channels = static_cast<std::size_t>(format().channels);
    firstValues_.resize(maxFrames * channels);
    secondValues_.resize(maxFrames * channels);
    const std::size_t firstFrames =
        readFully(first_, firstEnded_, firstValues_.data(), maxFrames, channels);
    const std::size_t secondFrames =
        readFully(second_, secondEnded_, secondValues_.data(), maxFrames, channels);
    const std::size_t frames = std::max(firstFrames, secondFrames);
    mixValues(firstValues_.data(), secondValues_.data(), interleaved, frames * channels);
    return frames;
}

}  // namespace duetwave
