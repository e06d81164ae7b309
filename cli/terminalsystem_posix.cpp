/*
 * POSIX forms of the terminal's system calls: standard streams need no preparation, cores come
 * from the affinity mask, and streams open read-only and close on exec.
 */
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>

#include "cli/terminalsystem.h"
#include "core/floor/failure.h"

namespace duetwave::terminal {

void prepareStandardStreams() {}

bool isTerminal(int descriptor) {
    return ::isatty(descriptor) == 1;
}

int coresToRunOn() {
    cpu_set_t cores;
    if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
    return std::max(1, CPU_COUNT(&cores));
}

UniqueFd openStreamForReading(const QString& path) {
    int fd = -1;
    // Retried while a signal interrupts the open.
    do {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw fileFailure(errno, path);
    return UniqueFd(fd);
}

}  // namespace duetwave::terminal
