#include "core/mix/mixedstream.h"

#include <algorithm>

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

// The frames of the mix, of the frames each input had (counts, or -1 for
// one not known).
std::int64_t framesByRule(MixLength length, std::int64_t first, std::int64_t second) {
    switch (length) {
        case MixLength::Shortest:
            return first < 0 || second < 0 ? -1 : std::min(first, second);
        case MixLength::First:
            return first;
        case MixLength::Longest:
            break;
    }
    return first < 0 || second < 0 ? -1 : std::max(first, second);
}

}  // namespace

MixedStream::MixedStream(PcmStream& first, PcmStream& second, const MixLevels& levels,
                         MixLength length, MixClipping* clipping)
    : first_(first), second_(second), rule_(levels), length_(length), clipping_(clipping) {}

std::int64_t MixedStream::totalFrames() const {
    return framesByRule(length_, first_.totalFrames(), second_.totalFrames());
}

std::size_t MixedStream::read(std::int16_t* interleaved, std::size_t maxFrames) {
    const auto channels = static_cast<std::size_t>(format().channels);
    firstValues_.resize(maxFrames * channels);
    secondValues_.resize(maxFrames * channels);
    const std::size_t firstFrames =
        readFully(first_, firstEnded_, firstValues_.data(), maxFrames, channels);
    const std::size_t secondFrames =
        readFully(second_, secondEnded_, secondValues_.data(), maxFrames, channels);
    // Each read is whole but at an input's end, so a short one says where it ended.
    const auto frames = static_cast<std::size_t>(framesByRule(
        length_, static_cast<std::int64_t>(firstFrames), static_cast<std::int64_t>(secondFrames)));
    rule_.mix(firstValues_.data(), secondValues_.data(), interleaved, frames * channels, clipping_);
    return frames;
}

std::int64_t MixedStream::skip(std::int64_t frameCount) {
    const auto skipOf = [frameCount](PcmStream& stream, bool& ended) -> std::int64_t {
        if (ended) return 0;
        const std::int64_t skipped = stream.skip(frameCount);
        if (skipped < frameCount) ended = true;
        return skipped;
    };
    const std::int64_t firstFrames = skipOf(first_, firstEnded_);
    const std::int64_t secondFrames = skipOf(second_, secondEnded_);
    return framesByRule(length_, firstFrames, secondFrames);
}

}  // namespace duetwave
