// Ctrl+C and SIGTERM on the terminal (on Windows, the console's Ctrl+C,
// Ctrl+Break and closing): the first stops the running stage at its next
// look, a second ends the program as the signal says.
#pragma once

#include "core/floor/canceltoken.h"

namespace duetwave::terminal {

// Catches SIGINT and SIGTERM from now on (interrupt_posix.cpp,
// interrupt_windows.cpp).
void catchInterrupts();

// Where the system's catcher hands each interrupt: the first marks the running
// stage's token and returns true; a later one returns false, and the catcher
// ends the program as the interrupt says. Safe in a signal handler.
bool takeInterrupt(int signalNumber);

// The signal caught, or 0.
int caughtSignal();

// Points the signal handler at a stage's token while the stage runs; a signal
// that came before marks it at once.
class InterruptTarget {
  public:
    explicit InterruptTarget(CancelToken& token);
    ~InterruptTarget();
    InterruptTarget(const InterruptTarget&) = delete;
    InterruptTarget& operator=(const InterruptTarget&) = delete;
};

}  // namespace duetwave::terminal
