#include <windows.h>

#include <csignal>

#include "cli/interrupt.h"

namespace duetwave::terminal {
namespace {

// The console's events, told as the signals they stand for, so that the exit
// status is the same everywhere: Ctrl+C is SIGINT; Ctrl+Break and the
// console window closing ask the program to end, as SIGTERM does.
BOOL WINAPI onConsoleEvent(DWORD event) {
    int signalNumber = 0;
    switch (event) {
        case CTRL_C_EVENT:
            signalNumber = SIGINT;
            break;
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            signalNumber = SIGTERM;
            break;
        default:
            return FALSE;
    }
    // A second one goes on to the system's own handling, which ends the program.
    if (!takeInterrupt(signalNumber)) return FALSE;
    if (event == CTRL_CLOSE_EVENT) {
        // The system ends the process as soon as this returns: waiting here
        // gives the stage its few seconds to stop and clean up, and the
        // program's own end then ends this thread too.
        ::Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

void catchInterrupts() {
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace duetwave::terminal
