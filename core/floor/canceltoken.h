// Lets whoever owns a running stage stop it early: the window closing, or
// Ctrl+C on a terminal. The stages look at the token between blocks and stop
// there; a stage that waits on something (a child process) may register what
// stopping means, which cancel() runs at once.
#pragma once

#include <atomic>
#include <functional>

namespace duetwave {

class CancelToken {
  public:
    // Marks the token and runs the registered action, on the owner's thread.
    void cancel() {
        request();
        if (onCancel_) onCancel_();
    }
    // Only marks the token, safely from a signal handler or another thread;
    // the stage notices at its next look.
    void request() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
    bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }
    // Ready for the next run.
    void reset() noexcept { cancelled_.store(false, std::memory_order_relaxed); }

    void setOnCancel(std::function<void()> onCancel) { onCancel_ = std::move(onCancel); }

  private:
    static_assert(std::atomic<bool>::is_always_lock_free, "needed in a signal handler");
    std::atomic<bool> cancelled_{false};
    std::function<void()> onCancel_;
};

}  // namespace duetwave
