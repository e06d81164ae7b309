/*
 * Each service is passed straight on: opening to Qt's desktop services, numbers to a securely
 * seeded Qt generator, and ending to the C library's _Exit.
 */
#include "gui/desktopservices.h"

#include <QDesktopServices>
#include <QUrl>
#include <cstdlib>

namespace duetwave {

void QtDesktopServices::startOpening(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

SystemRandomSource::SystemRandomSource() : generator_(QRandomGenerator::securelySeeded()) {}

double SystemRandomSource::nextUnit() {
    return generator_.generateDouble();
}

void ImmediateProcessEnder::endProcess(int exitCode) {
    std::_Exit(exitCode);
}

}  // namespace duetwave
