// The desktop's real services: opening folders and pages through the desktop,
// random numbers, and ending the process.
#pragma once

#include <QRandomGenerator>

#include "gui/desktop.h"

namespace duetwave {

// Hands folders and pages to Qt's desktop services, which start the
// desktop's opener and do not wait for it.
class QtDesktopServices final : public DesktopServices {
  public:
    void startOpening(const QUrl& url) override;
};

class SystemRandomSource final : public RandomSource {
  public:
    SystemRandomSource();
    double nextUnit() override;

  private:
    QRandomGenerator generator_;
};

// Ends the process on the spot: no destructors, no handlers, nothing flushed.
class ImmediateProcessEnder final : public ProcessEnder {
  public:
    [[noreturn]] void endProcess(int exitCode) override;
};

}  // namespace duetwave
