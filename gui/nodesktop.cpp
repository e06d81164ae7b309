/*
 * Installs a Qt message handler while a NoDesktopExit lives. Non-fatal messages are printed to
 * standard error in Qt's own format. A fatal one prints the advice text and ends the process with
 * status 1 instead of letting Qt abort.
 */
#include "gui/nodesktop.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace duetwave {
namespace {

constexpr char kNoDesktopMessage[] =
    "duetwave needs a graphical desktop to show its window, and there is none here.\n"
    "To run it without a screen, start it in a virtual X server: xvfb-run -a duetwave\n"
    "(Debian package xvfb). To mix without a window, use duetwave-mix instead.\n";

void exitWithoutDesktop(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
        return;
    }
    // _Exit runs no exit handlers or destructors, so standard error is flushed by hand first.
    std::fputs(kNoDesktopMessage, stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

NoDesktopExit::NoDesktopExit() {
    qInstallMessageHandler(exitWithoutDesktop);
}

NoDesktopExit::~NoDesktopExit() {
    qInstallMessageHandler(nullptr);
}

}  // namespace duetwave
