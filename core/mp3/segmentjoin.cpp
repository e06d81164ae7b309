#include "core/mp3/segmentjoin.h"

namespace duetwave::mp3 {

std::vector<std::int64_t> planSegments(std::int64_t sampleFrames, int sampleRateHz, int jobs,
                                       const SegmentLimits& limits) {
    const int period = paddingPeriodFrames(sampleRateHz);
    std::vector<std::int64_t> starts{0};
    if (period == 0 || jobs <= 1 || sampleFrames <= 0) return starts;
    const std::int64_t frames = sampleFrames / samplesPerFrame(mpegVersionForRate(sampleRateHz));
    const std::int64_t count = std::min<std::int64_t>(
        jobs, frames / std::max<std::int64_t>(limits.shortestFrames, period));
    for (std::int64_t k = 1; k < count; ++k) {
        const std::int64_t start = frames * k / count / period * period;
        if (start > starts.back()) starts.push_back(start);
    }
    return starts;
}

JoinWatch::JoinWatch(std::int64_t laterFirst, int agreeing, std::int64_t exactFrames)
    : laterFirst_(laterFirst),
      agreeing_(agreeing),
      exactFrames_(exactFrames),
      next_(laterFirst),
      runStart_(laterFirst) {}

JoinWatch::Sound JoinWatch::soundOf(std::int64_t frame,
                                    std::span<const std::uint8_t> signature) const {
    Sound sound;
    if (frame < laterFirst_ + exactFrames_) {
        sound.signature.assign(signature.begin(), signature.end());
        return sound;
    }
    // Two multiply-rotate lanes over the bytes and their count.
    std::uint64_t first = 0x9E3779B97F4A7C15ull ^ signature.size();
    std::uint64_t second = 0xC2B2AE3D27D4EB4Full + signature.size();
    for (const std::uint8_t byte : signature) {
        first = (first ^ byte) * 0x100000001B3ull;
        first = (first << 31) | (first >> 33);
        second = (second + byte) * 0xFF51AFD7ED558CCDull;
        second ^= second >> 29;
    }
    sound.digest = {first, second};
    return sound;
}

void JoinWatch::later(const FrameInfo& frame, std::span<const std::uint8_t> signature) {
    if (cut_) return;
    later_[frame.number] = {soundOf(frame.number, signature), frame.areaBeginBit,
                            frame.audioBeginBit};
    compare();
}

void JoinWatch::earlier(const FrameInfo& frame, std::span<const std::uint8_t> signature) {
    if (cut_ || frame.number < next_) return;
    earlier_[frame.number] = soundOf(frame.number, signature);
    compare();
}

void JoinWatch::compare() {
    for (;;) {
        const auto e = earlier_.find(next_);
        const auto l = later_.find(next_);
        if (e == earlier_.end() || l == later_.end()) break;
        if (!(e->second == l->second.sound)) {
            runStart_ = next_ + 1;
            // What came before a disagreement is no help to a cut after it.
            later_.erase(later_.begin(), later_.upper_bound(next_));
        }
        earlier_.erase(e);
        ++next_;
        decide();
        if (cut_) return;
    }
}

void JoinWatch::decide() {
    const std::int64_t cut = runStart_ + agreeing_;
    if (cut + 1 >= next_) return;
    // The earlier encoder's areas before the cut hold the start of the audio
    // of the frames whose audio begins before the cut's area.
    const std::int64_t area = later_.at(cut).areaBeginBit;
    std::int64_t reaching = cut;
    for (;;) {
        const auto following = later_.find(reaching + 1);
        if (following == later_.end()) return;  // not known yet
        if (following->second.audioBeginBit >= area) break;
        ++reaching;
    }
    // The earlier one's frame after those has been read too: its areas before the cut are final.
    if (reaching + 1 >= next_) return;
    cut_ = cut;
    later_.clear();
    earlier_.clear();
}

}  // namespace duetwave::mp3
