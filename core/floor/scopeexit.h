// Runs an action when its owner goes, however the scope is left, unless it was
// dismissed: the program's one scope guard.
#pragma once

#include <utility>

namespace duetwave {

template <typename Action>
class ScopeExit {
  public:
    explicit ScopeExit(Action action) : action_(std::move(action)) {}
    ~ScopeExit() {
        if (armed_) action_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

    // The action is no longer wanted.
    void dismiss() { armed_ = false; }

  private:
    Action action_;
    bool armed_ = true;
};

}  // namespace duetwave
