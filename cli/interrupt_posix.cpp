#include <csignal>

#include "cli/interrupt.h"

namespace duetwave::terminal {
namespace {

// A second signal is not waited on: the program ends as the signal says.
void onSignal(int signalNumber) {
    if (!takeInterrupt(signalNumber)) {
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
    }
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

}  // namespace duetwave::terminal
