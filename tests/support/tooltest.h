// Running duetwave-mix as a user does: where the built programs are, and what
// a run ended with.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include "tests/support/printing.h"

namespace duetwave::testing {

// The folder the build puts the programs in, laid out as installed.
inline QString programDir() {
    return qEnvironmentVariable("DUETWAVE_PROGRAM_DIR");
}

// duetwave-mix copied into a program folder of its own, with FFmpeg's
// decoders beside it as they lie beside the built one unless told not to;
// the copy's path, or empty when it could not be made. Windows finds the
// core's DLL beside the program, so it comes along there; and a link made
// there would be a shortcut, so the decoders are copied.
inline QString copyOfTheTool(const QString& folder, bool withDecoders = true) {
#ifdef _WIN32
    const QString name = QStringLiteral("/duetwave-mix.exe");
    const auto place = [](const QString& from, const QString& to) { return QFile::copy(from, to); };
    const QString core = QStringLiteral("/" DUETWAVE_CORE_LIBRARY_FILE);
    if (!QFile::copy(programDir() + core, folder + core)) return QString();
#else
    const QString name = QStringLiteral("/duetwave-mix");
    const auto place = [](const QString& from, const QString& to) { return QFile::link(from, to); };
#endif
    const QString tool = folder + name;
    if (!QFile::copy(programDir() + name, tool)) return QString();
    const QString decoders = QStringLiteral("/" DUETWAVE_FFMPEG_MODULE_FILE);
    if (withDecoders && (!QDir().mkpath(QFileInfo(folder + decoders).path()) ||
                         !place(programDir() + decoders, folder + decoders))) {
        return QString();
    }
    return tool;
}

struct ToolRun {
    int exitCode = -1;  // -1: the tool crashed or did not end
    QString standardError;
    QString standardOutput;
    QByteArray outputBytes;  // standard output as it came
};

// Waits for a started tool and collects what it said, its lines ended as on
// Linux (Windows' C library ends its messages' lines with "\r\n").
inline ToolRun finish(QProcess& tool, int timeoutMs = 120000) {
    const bool ended = tool.waitForFinished(timeoutMs);
    const QByteArray output = tool.readAllStandardOutput();
    const auto text = [](const QByteArray& bytes) {
        QString lines = QString::fromLocal8Bit(bytes);
#ifdef _WIN32
        lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
        return lines;
    };
    return {ended && tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            text(tool.readAllStandardError()), text(output), output};
}

// Runs the built duetwave-mix in a working folder, its temporary files in a
// folder of the test's, with NAME=VALUE entries added to its environment.
inline ToolRun runTheTool(const QStringList& arguments, const QString& workFolder,
                          const QString& temporaryFolder,
                          const QStringList& environmentAdded = {}) {
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporaryFolder);
    for (const QString& entry : environmentAdded) {
        environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    }
    tool.setProcessEnvironment(environment);
    tool.setWorkingDirectory(workFolder);
    tool.start(programDir() + QStringLiteral("/duetwave-mix"), arguments);
    tool.closeWriteChannel();
    return finish(tool, 300000);
}

}  // namespace duetwave::testing
