// The desktop's real services: opening folders and pages through the desktop,
// random numbers, and ending the process.
#pragma once

#include <QRandomGenerator>

#include "gui/desktop.h"

namespace duetwave {

// Opens a local file or folder with the desktop's opener, xdg-open, and tells
// whether it worked: a missing file, a missing opener or one that gives up
// (as it does where no program can show a folder) is refused. An opener still
// busy after openerSeconds, as it is while the program it started runs, has
// done its part. Other addresses go to Qt's desktop services.
class QtDesktopServices final : public DesktopServices {
  public:
    explicit QtDesktopServices(double openerSeconds = 3.0) : openerSeconds_(openerSeconds) {}
    bool openUrl(const QUrl& url) override;
    void startOpening(const QUrl& url) override;

  private:
    double openerSeconds_;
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
