#include "core/mp3/segmentjudge.h"

#include <limits>

namespace duetwave::mp3 {
namespace {

// The frames an encoder still holds back when its input stops: its look-ahead
// and the bit reservoir's frames not yet complete.
constexpr std::int64_t kWithheldFrames = 16;

}  // namespace

SegmentJudge::SegmentJudge(std::vector<std::int64_t> segmentStarts, std::int64_t overlapFrames,
                           int agreeingFrames)
    : starts_(std::move(segmentStarts)),
      overlapFrames_(overlapFrames),
      joins_(starts_.size()),
      kept_(starts_.size()) {
    for (std::size_t k = 1; k < starts_.size(); ++k)
        joins_[k] = std::make_unique<JoinWatch>(starts_[k], agreeingFrames);
}

void SegmentJudge::frame(std::size_t segment, const FrameInfo& frame,
                         std::span<const std::uint8_t> signature) {
    if (segment > 0 && !joins_[segment]->cut()) joins_[segment]->later(frame, signature);
    if (segment + 1 < starts_.size() && frame.number >= starts_[segment + 1])
        joins_[segment + 1]->earlier(frame, signature);
}

JoinDecisions SegmentJudge::judge(std::span<const SegmentState> states) {
    JoinDecisions decisions;
    for (std::size_t k = 1; k < kept_; ++k) {
        if (joins_[k]->cut()) decisions.finished.push_back(k - 1);
    }
    // Both encoders' frames cover the overlap, or all there are of them are
    // in, without their agreeing: the earlier one goes on past the overlap
    // until they agree. Until then it waits at the end of the overlap, so
    // that whether they join depends on their frames alone, never on which
    // of them the machine ran faster.
    for (std::size_t k = 1; k < kept_; ++k) {
        if (joins_[k]->cut()) continue;
        const SegmentState& earlier = states[k - 1];
        const SegmentState& later = states[k];
        const std::int64_t overlapEnd = starts_[k] + overlapFrames_;
        const bool earlierThere =
            earlier.ended || starts_[k - 1] + earlier.framesRead >= overlapEnd - kWithheldFrames;
        const bool laterThere = later.ended || starts_[k] + later.framesRead >= overlapEnd;
        if (earlierThere && laterThere) decisions.released.push_back(k - 1);
    }
    // A join that cannot be: the earlier encoder went on to the end of the
    // mix, or has seen all the later one wrote, without their agreeing; or
    // the mix ended before the later one began.
    for (std::size_t k = 1; k < kept_; ++k) {
        if (joins_[k]->cut()) continue;
        const SegmentState& earlier = states[k - 1];
        const SegmentState& later = states[k];
        // Every frame of both is in: the earlier one's to the end of the mix,
        // and the later one's to its end or as far as the earlier one's.
        const bool earlierAtEnd =
            earlier.ended && !earlier.endedByUs &&
            (later.ended ||
             joins_[k]->compared() >= earlier.framesRead - (starts_[k] - starts_[k - 1]));
        const bool laterSeen = later.ended && joins_[k]->compared() >= later.framesRead;
        if (earlierAtEnd || laterSeen || later.ranDry) {
            decisions.droppedFrom = k;
            kept_ = k;
            break;
        }
    }
    return decisions;
}

std::vector<std::int64_t> SegmentJudge::cuts() const {
    std::vector<std::int64_t> cuts(kept_ + 1, 0);
    for (std::size_t k = 1; k < kept_; ++k) cuts[k] = joins_[k]->cut().value_or(starts_[k]);
    cuts[kept_] = std::numeric_limits<std::int64_t>::max();
    return cuts;
}

std::vector<std::int64_t> SegmentJudge::cutsAfterStart() const {
    std::vector<std::int64_t> after;
    const auto all = cuts();
    for (std::size_t k = 1; k < kept_; ++k) after.push_back(all[k] - starts_[k]);
    return after;
}

int SegmentJudge::fallbacks() const {
    int count = 0;
    for (const std::int64_t after : cutsAfterStart()) count += after > overlapFrames_ ? 1 : 0;
    return count;
}

}  // namespace duetwave::mp3
