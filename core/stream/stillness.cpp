/*
 * Tracks how long a work counter stays unchanged across calls to look, and any change resets the
 * spell. Each gap between looks adds at most longestGap, so a suspended process adds little. A
 * still spell gives LookAtFolder once after beforeLooking, then Stopped from beforeGivingUp on.
 */
#include "core/stream/stillness.h"

#include <algorithm>

namespace duetwave {

Stillness::Stillness(Clock::duration beforeLooking, Clock::duration beforeGivingUp,
                     Clock::duration longestGap)
    : beforeLooking_(beforeLooking), beforeGivingUp_(beforeGivingUp), longestGap_(longestGap) {}

Stillness::Verdict Stillness::look(std::int64_t work, Clock::time_point now) {
    const Clock::duration sinceLast = lastLook_ ? now - *lastLook_ : Clock::duration{};
    lastLook_ = now;
    if (work != work_) {
        work_ = work;
        still_ = {};
        lookedAtFolder_ = false;
        return Verdict::Fine;
    }
    // With longestGap of 2 s, a 30 s gap between looks adds only 2 s to the still time.
    still_ += std::min(sinceLast, longestGap_);
    if (!lookedAtFolder_ && still_ >= beforeLooking_) {
        lookedAtFolder_ = true;
        return Verdict::LookAtFolder;
    }
    return still_ >= beforeGivingUp_ ? Verdict::Stopped : Verdict::Fine;
}

}  // namespace duetwave
