#include "cli/interrupt.h"

#include <atomic>

namespace duetwave::terminal {
namespace {

// What the system's catcher may touch: the interrupt caught, and the token of
// the stage that runs, which it marks; the stage stops at its next look.
std::atomic<int> caught{0};
std::atomic<CancelToken*> interruptTarget{nullptr};
static_assert(std::atomic<int>::is_always_lock_free &&
              std::atomic<CancelToken*>::is_always_lock_free);

}  // namespace

bool takeInterrupt(int signalNumber) {
    if (caught.exchange(signalNumber) != 0) return false;
    if (CancelToken* target = interruptTarget.load()) target->request();
    return true;
}

int caughtSignal() {
    return caught.load();
}

InterruptTarget::InterruptTarget(CancelToken& token) {
    interruptTarget.store(&token);
    if (caught.load() != 0) token.request();
}

InterruptTarget::~InterruptTarget() {
    interruptTarget.store(nullptr);
}

}  // namespace duetwave::terminal
