/*
 * Implements the pumps, the clock and Pause, which hands the remaining time to the pump until the
 * clock shows it has passed.
 */
#include "core/floor/eventpump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <thread>

namespace duetwave {

void QtEventPump::yieldOnce() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtEventPump::waitForEvents(double maxSeconds) {
    // Rounds up, so 0.0004 s still asks for 1 ms rather than 0; negative becomes 0.
    const int waitMs = static_cast<int>(std::ceil(std::max(0.0, maxSeconds) * 1000.0));
    // The timer guarantees a wake-up, so the wait never outlasts maxSeconds
    // however quiet the window system is.
    QTimer wakeUp;
    wakeUp.setSingleShot(true);
    wakeUp.start(waitMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void NoEventPump::waitForEvents(double maxSeconds) {
    if (maxSeconds > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(maxSeconds));
    }
}

double SteadyClock::secondsNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Pause(double seconds, Clock& clock, EventPump& pump) {
    // Written this way so that a NaN, which compares false, also returns at once.
    if (!(seconds > 0)) {
        return;
    }
    const double start = clock.secondsNow();
    // waitForEvents returns early when an event arrives, so the clock is read again and only the
    // rest is waited: 2 s with an event at 0.5 s waits again for 1.5 s.
    for (double elapsed = 0; elapsed < seconds; elapsed = clock.secondsNow() - start) {
        pump.waitForEvents(seconds - elapsed);
    }
}

}  // namespace duetwave
