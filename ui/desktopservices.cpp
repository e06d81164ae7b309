/*
 * Forwards URL opening to QDesktopServices, draws random doubles from a securely seeded
 * QRandomGenerator, and ends the process at once with std::_Exit.
 */
#include "ui/desktopservices.h"

#include <QDesktopServices>
#include <cstdlib>

namespace duetwave {

bool QtDesktopServices::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

SystemRandomSource::SystemRandomSource() : generator_(QRandomGenerator::securelySeeded()) {}

double SystemRandomSource::nextUnit() {
    return generator_.generateDouble();
}

void ImmediateProcessEnder::endProcess(int exitCode) {
    std::_Exit(exitCode);
}

}  // namespace duetwave
