// Where the encoders of a segmented mix hand over to each other: the plan of
// segments, and the watch on two encoders' frames that finds the cut.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/mp3/framestream.h"

namespace duetwave::mp3 {

// How many frames of two encoders must agree before the later one takes over.
inline constexpr int kAgreeingFramesBeforeCut = 10;

struct SegmentLimits {
    std::int64_t shortestFrames = 2000;  // no segment shorter than this
};

// The encoder frames at which the segments begin, the first at 0: as many as
// jobs, each at least limits.shortestFrames long, every start a multiple of
// the padding period. One segment where the rate is none the encoder keeps.
std::vector<std::int64_t> planSegments(std::int64_t sampleFrames, int sampleRateHz, int jobs,
                                       const SegmentLimits& limits);

// The frames of an earlier and a later encoder around the later one's start,
// compared as they come from either. The cut: the first frame after which
// the later one's frames replace the earlier one's, once at least `agreeing`
// frames before it and every frame up to those whose audio the earlier
// one's data areas hold agree.
class JoinWatch {
  public:
    // The later encoder runs far ahead of the earlier one: its frames wait
    // here until the earlier one reaches them. The first exactFrames of them
    // are kept whole and compared byte for byte; beyond, where a join comes
    // only after a fallback, they are kept as a 128-bit digest.
    explicit JoinWatch(std::int64_t laterFirst, int agreeing = kAgreeingFramesBeforeCut,
                       std::int64_t exactFrames = 1000);

    void later(const FrameInfo& frame, std::span<const std::uint8_t> signature);
    // Frames before the later one's first are ignored.
    void earlier(const FrameInfo& frame, std::span<const std::uint8_t> signature);

    std::int64_t laterFirst() const { return laterFirst_; }
    std::optional<std::int64_t> cut() const { return cut_; }
    // The frames both have given so far, from the later one's first.
    std::int64_t compared() const { return next_ - laterFirst_; }

  private:
    // A frame's sound: its signature, or past the exact frames its digest.
    struct Sound {
        std::vector<std::uint8_t> signature;
        std::array<std::uint64_t, 2> digest{};
        bool operator==(const Sound&) const = default;
    };
    struct Later {
        Sound sound;
        std::int64_t areaBeginBit = 0;
        std::int64_t audioBeginBit = 0;
    };
    Sound soundOf(std::int64_t frame, std::span<const std::uint8_t> signature) const;
    void compare();
    void decide();

    std::int64_t laterFirst_;
    int agreeing_;
    std::int64_t exactFrames_;
    std::map<std::int64_t, Later> later_;
    std::map<std::int64_t, Sound> earlier_;
    std::int64_t next_;      // the next frame to compare
    std::int64_t runStart_;  // where the run of agreeing frames began
    std::optional<std::int64_t> cut_;
};

}  // namespace duetwave::mp3
