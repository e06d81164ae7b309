#include "cli/interrupt.h"

#include <atomic>
#include <csignal>

namespace duetwave::terminal {
namespace {

// What a signal handler may touch: the signal caught, and the token of the
// stage that runs, which it marks; the stage stops at its next look.
std::atomic<int> caught{0};
std::atomic<CancelToken*> interruptTarget{nullptr};
static_assert(std::atomic<int>::is_always_lock_free &&
              std::atomic<CancelToken*>::is_always_lock_free);

// A second signal is not waited on: the program ends as the signal says.
void onSignal(int signalNumber) {
    if (caught.exchange(signalNumber) != 0) {
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return;
    }
    if (CancelToken* target = interruptTarget.load()) target->request();
}

// Without SA_RESTART, so that a read blocked on a slow pipe returns and the
// stop is seen at once.
void catchSignal(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void catchInterrupts() {
    catchSignal(SIGINT);
    catchSignal(SIGTERM);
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
