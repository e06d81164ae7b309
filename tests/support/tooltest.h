// Running duetwave-mix as a user does: where the built programs are, and what
// a run ended with.
#pragma once

#include <QProcess>
#include <QString>

#include "tests/support/printing.h"

namespace duetwave::testing {

// The folder the build puts the programs in, laid out as installed.
inline QString programDir() {
    return qEnvironmentVariable("DUETWAVE_PROGRAM_DIR");
}

struct ToolRun {
    int exitCode = -1;  // -1: the tool crashed or did not end
    QString standardError;
    QString standardOutput;
    QByteArray outputBytes;  // standard output as it came
};

// Waits for a started tool and collects what it said.
inline ToolRun finish(QProcess& tool, int timeoutMs = 120000) {
    const bool ended = tool.waitForFinished(timeoutMs);
    const QByteArray output = tool.readAllStandardOutput();
    return {ended && tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            QString::fromLocal8Bit(tool.readAllStandardError()), QString::fromLocal8Bit(output),
            output};
}

}  // namespace duetwave::testing
