// Tells a run in which nothing happens any more from one that is only slow,
// or that was not running at all: stopped with Ctrl+Z and continued, on a
// machine that was paused or swapping. Only time it was watched counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace duetwave {

class Stillness {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict {
        Fine,          // working, or not still for long
        LookAtFolder,  // still for a while: see whether the folder is at fault
        Stopped,       // still for too long: something has stopped
    };

    // Looks taken further apart than `longestGap` are a time this process
    // did not run, when nothing could move: such a gap counts as
    // `longestGap`, so that a run that hangs on a busy machine still ends.
    Stillness(Clock::duration beforeLooking, Clock::duration beforeGivingUp,
              Clock::duration longestGap);

    // What the work done so far, seen at `now`, says; the folder is asked
    // for once in each still spell.
    Verdict look(std::int64_t work, Clock::time_point now);

  private:
    Clock::duration beforeLooking_;
    Clock::duration beforeGivingUp_;
    Clock::duration longestGap_;
    std::int64_t work_ = -1;
    Clock::duration still_{};
    std::optional<Clock::time_point> lastLook_;
    bool lookedAtFolder_ = false;
};

}  // namespace duetwave
