// The window program started where there is no graphical desktop. Qt ends a
// program whose platform plugin cannot start with abort(), a core dump and
// advice to reinstall; the program says instead what to do, and exits 1.
#pragma once

namespace duetwave {

// While it lives, a fatal failure reported by Qt (as the start of its platform
// plugin is) ends the program with a message that names the ways on, on
// standard error, and exit status 1. Qt's warnings before it, which tell why,
// are still printed.
class NoDesktopExit {
  public:
    NoDesktopExit();
    ~NoDesktopExit();
    NoDesktopExit(const NoDesktopExit&) = delete;
    NoDesktopExit& operator=(const NoDesktopExit&) = delete;
};

}  // namespace duetwave
