#include "gui/desktopservices.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace duetwave {

bool QtDesktopServices::openUrl(const QUrl& url) {
    if (!url.isLocalFile()) {
        return QDesktopServices::openUrl(url);
    }
    if (!QFileInfo::exists(url.toLocalFile())) {
        return false;
    }
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        return QDesktopServices::openUrl(url);  // false where the desktop has no opener
    }
    // Qt starts the opener detached and never learns how it ended.
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(opener, {url.toLocalFile()});
    if (!process->waitForStarted()) {
        return false;
    }
    QEventLoop waiting;
    QObject::connect(process.get(), &QProcess::finished, &waiting, &QEventLoop::quit);
    QTimer::singleShot(static_cast<int>(std::lround(openerSeconds_ * 1000)), &waiting,
                       &QEventLoop::quit);
    waiting.exec(QEventLoop::ExcludeUserInputEvents);
    if (process->state() != QProcess::NotRunning) {
        // Busy with what it started: it goes once it has finished.
        QProcess* busy = process.release();
        busy->setParent(QCoreApplication::instance());
        QObject::connect(busy, &QProcess::finished, busy, &QObject::deleteLater);
        return true;
    }
    return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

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
