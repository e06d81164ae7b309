// Where the encoders of a segmented mix hand over, judged from their frames
// and their ends alone: which join is found, which earlier encoder may go on
// past its overlap, and which joins cannot be, so that the earlier encoder
// writes the rest. Plain data in, decisions out, whatever runs the encoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/mp3/framestream.h"
#include "core/mp3/segmentjoin.h"

namespace duetwave::mp3 {

// What the judge knows of one segment's encoder.
struct SegmentState {
    std::int64_t framesRead = 0;  // of its stream so far
    bool ended = false;           // its encoder has ended and all it wrote is read
    bool endedByUs = false;       // ended because its part was done, or no longer wanted
    bool ranDry = false;          // the mix ended before the segment began
};

// What to do after a look at every segment.
struct JoinDecisions {
    // Segments whose part is done: a join after them was found.
    std::vector<std::size_t> finished;
    // Segments whose feeder may hand over past the end of the overlap.
    std::vector<std::size_t> released;
    // The segments from this one on are not used: the one before writes the rest.
    std::optional<std::size_t> droppedFrom;
};

class SegmentJudge {
  public:
    // A join later than overlapFrames after its segment's start counts as a
    // fallback: the earlier encoder went on past where it was expected to stop.
    SegmentJudge(std::vector<std::int64_t> segmentStarts, std::int64_t overlapFrames,
                 int agreeingFrames = kAgreeingFramesBeforeCut);

    std::size_t count() const { return starts_.size(); }
    std::int64_t firstFrame(std::size_t segment) const { return starts_[segment]; }
    // The segments in use: all at first, fewer once a join cannot be.
    std::size_t kept() const { return kept_; }

    // Each frame of a segment's stream as it comes.
    void frame(std::size_t segment, const FrameInfo& frame,
               std::span<const std::uint8_t> signature);
    // A look at every segment, states[k] for segment k.
    JoinDecisions judge(std::span<const SegmentState> states);

    // Where each kept segment's frames begin to be used, then the end: kept()
    // + 1 entries, the first 0. Complete once every join is found.
    std::vector<std::int64_t> cuts() const;
    // How far after its segment's start each join came, and how many of them
    // were fallbacks.
    std::vector<std::int64_t> cutsAfterStart() const;
    int fallbacks() const;

  private:
    std::vector<std::int64_t> starts_;
    std::int64_t overlapFrames_;
    std::vector<std::unique_ptr<JoinWatch>> joins_;  // joins_[k]: segment k - 1 into k
    std::size_t kept_;
};

}  // namespace duetwave::mp3
