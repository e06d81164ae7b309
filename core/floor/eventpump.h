// Yielding to the window system, and the monotonic clock that waits are
// measured on, behind interfaces so tests can count yields and move time.
#pragma once

namespace duetwave {

class EventPump {
  public:
    virtual ~EventPump() = default;
    // Handles the events waiting now, then returns.
    virtual void yieldOnce() = 0;
    // Handles events, sleeping until one arrives or maxSeconds have passed.
    virtual void waitForEvents(double maxSeconds) = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds on a clock that never jumps back (not the time of day).
    virtual double secondsNow() = 0;
};

// The Qt event loop of this thread. Needs a QCoreApplication.
class QtEventPump final : public EventPump {
  public:
    void yieldOnce() override;
    void waitForEvents(double maxSeconds) override;
};

// A pump for programs without windows: yields nothing, sleeps when asked to wait.
class NoEventPump final : public EventPump {
  public:
    void yieldOnce() override {}
    void waitForEvents(double maxSeconds) override;
};

class SteadyClock final : public Clock {
  public:
    double secondsNow() override;
};

// Waits the given seconds while the window system goes on handling events.
// Zero or less returns at once.
void Pause(double seconds, Clock& clock, EventPump& pump);

}  // namespace duetwave
