// The desktop's real services: opening folders and pages through the desktop,
// random numbers, and ending the process.
#pragma once

#include <QRandomGenerator>

#include "app/base/desktop.h"

namespace duetwave {

class QtDesktopServices final : public DesktopServices {
  public:
    bool openUrl(const QUrl& url) override;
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
