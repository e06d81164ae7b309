/*
 * Windows forms of the terminal's system calls: standard input and output switch to binary mode, a
 * terminal must be a console, and cores come from the process affinity mask. Streams open from a
 * path with native separators, in binary mode and not inherited by child processes.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <QDir>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>

#include "cli/terminalsystem.h"
#include "core/floor/failure.h"

namespace duetwave::terminal {

void prepareStandardStreams() {
    ::_setmode(_fileno(stdin), _O_BINARY);
    ::_setmode(_fileno(stdout), _O_BINARY);
}

// _isatty() alone also takes NUL and every other character device for one;
// only a console has a console mode.
bool isTerminal(int descriptor) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    DWORD mode = 0;
    return ::_isatty(descriptor) != 0 && handle != INVALID_HANDLE_VALUE &&
           ::GetConsoleMode(handle, &mode) != 0;
}

int coresToRunOn() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
    // One set bit per core the process may use: mask 0b1011 gives 3.
    return std::max(1, std::popcount(static_cast<unsigned long long>(process)));
}

UniqueFd openStreamForReading(const QString& path) {
    const int fd =
        ::_wopen(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                 _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) throw fileFailure(errno, path);
    return UniqueFd(fd);
}

}  // namespace duetwave::terminal
