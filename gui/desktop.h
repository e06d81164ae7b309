// The desktop's services the program asks for: opening a folder or a web page,
// drawing a random number, ending the process. Behind interfaces so tests can
// record what was asked instead of it happening.
#pragma once

class QUrl;

namespace duetwave {

class DesktopServices {
  public:
    virtual ~DesktopServices() = default;
    // Asks the desktop to open a folder in the file manager or a page in the
    // browser, and returns without waiting for its answer, which nobody looks at.
    virtual void startOpening(const QUrl& url) = 0;
};

class RandomSource {
  public:
    virtual ~RandomSource() = default;
    // Uniform in [0, 1).
    virtual double nextUnit() = 0;
};

class ProcessEnder {
  public:
    virtual ~ProcessEnder() = default;
    // Ends the process at once: no further handler or clean-up runs.
    virtual void endProcess(int exitCode) = 0;
};

}  // namespace duetwave
