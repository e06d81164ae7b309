/*
 * Puts silentFrames of zeros before a source stream: reads and skips use up the silence count
 * first, then pass through to the source.
 */
#include "core/mix/delayedstream.h"

#include <algorithm>
#include <cmath>

namespace duetwave {

DelayedStream::DelayedStream(PcmStream& source, std::int64_t silentFrames)
    : source_(source), silentFrames_(silentFrames), silentFramesLeft_(silentFrames) {}

std::int64_t DelayedStream::totalFrames() const {
    const std::int64_t sourceFrames = source_.totalFrames();
    // A source of unknown length (-1) leaves the total unknown.
    return sourceFrames < 0 ? -1 : sourceFrames + silentFrames_;
}

std::size_t DelayedStream::read(std::int16_t* interleaved, std::size_t maxFrames) {
    if (silentFramesLeft_ == 0) return source_.read(interleaved, maxFrames);
    // A read during the silence gives only silence. With 100 frames left and maxFrames 256 it
    // returns 100, and the source is first read on the next call.
    const auto frames =
        static_cast<std::size_t>(std::min<std::int64_t>(silentFramesLeft_, maxFrames));
    std::fill_n(interleaved, frames * static_cast<std::size_t>(format().channels), std::int16_t{0});
    silentFramesLeft_ -= static_cast<std::int64_t>(frames);
    return frames;
}

std::int64_t DelayedStream::skip(std::int64_t frameCount) {
    const std::int64_t silent = std::min(silentFramesLeft_, frameCount);
    silentFramesLeft_ -= silent;
    if (silent == frameCount) return silent;
    return silent + source_.skip(frameCount - silent);
}

std::int64_t framesOf(double seconds, int sampleRateHz) {
    return std::llround(seconds * sampleRateHz);
}

}  // namespace duetwave
