// What the test support does the Linux way: hidden files, the stand-in
// encoder as a shell script, processes by /proc.
#include <QFileInfo>

#include <filesystem>
#include <iterator>

#include "core/floor/pathnames.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/fileattributes.h"

namespace duetwave::testing {

// Counts the entries of /proc/self/fd, one for each descriptor open in this process; the iterator
// skips "." and "..".
int openHandleCount() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator()));
}

// Nothing is set here. It only reports whether the name already starts with a dot, which is what
// hidden means on this platform.
bool markHidden(const QString& path) {
    return nameInPath(path).startsWith(QLatin1Char('.'));
}

// There is no system attribute to set here, so this always reports failure.
bool markSystem(const QString&) {
    return false;
}

// Each plan line becomes one shell line. In the script $2 is the input and $3 the output,
// following lame's "-h INPUT OUTPUT". Empty lines and unknown steps add nothing.
QString writeStandInEncoder(const QString& folder, const QByteArray& plan) {
    QByteArray script;
    bool written = false;
    const QList<QByteArray> steps = plan.split('\n');
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QByteArray& line = steps[i];
        const qsizetype blank = line.indexOf(' ');
        const QByteArray step = blank < 0 ? line : line.left(blank);
        const QByteArray rest = blank < 0 ? QByteArray() : line.mid(blank + 1);
        const QByteArray quoted = '\'' + rest + '\'';
        // The first step that writes output truncates it with ">", and every later one appends
        // with ">>".
        const QByteArray into = written ? " >> \"$3\"\n" : " > \"$3\"\n";
        if (step == "copy") {
            // "copy N" writes the first N bytes of the input.
            script += "head -c " + rest + " \"$2\"" + into;
            written = true;
        } else if (step == "write") {
            script += "printf '%s' " + quoted + into;
            written = true;
        } else if (step == "say") {
            script += "printf '%s\\n' " + quoted + " >&2\n";
        } else if (step == "print") {
            script += "printf '%b' " + quoted + " >&2\n";
        } else if (step == "lines") {
            const qsizetype at = rest.indexOf(' ');
            script += "i=0; while [ $i -lt " + rest.left(at) + " ]; do echo '" + rest.mid(at + 1) +
                      "' $i >&2; i=$((i+1)); done\n";
        } else if (step == "args") {
            script += "for a in \"$@\"; do printf '%s|' \"$a\"; done > " + quoted + "\n";
        } else if (step == "crash") {
            script += "kill -SEGV $$\n";
        } else if (step == "pid") {
            // Writes to a ".new" file and then renames it, so the named file never holds a partial
            // number.
            script += "echo $$ > '" + rest + ".new' && mv '" + rest + ".new' " + quoted + "\n";
        } else if (step == "sleep") {
            // The last step becomes the process itself, so that ending it ends all.
            script += (i + 1 == steps.size() || steps[i + 1].isEmpty() ? "exec sleep " : "sleep ") +
                      rest + "\n";
        } else if (step == "exit") {
            script += "exit " + rest + "\n";
        }
    }
    return writeFakeEncoder(folder, script);
}

bool processRunning(qint64 processId) {
    // Running here means /proc holds an entry for the id.
    return QFileInfo::exists(QStringLiteral("/proc/") + QString::number(processId));
}

}  // namespace duetwave::testing
