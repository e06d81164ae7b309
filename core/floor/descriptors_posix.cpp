/*
 * The POSIX side of the descriptor helpers. Pipes and files are opened close-on-exec, so a child
 * gets only the descriptors handed to it. Pipe room is grown and measured through the Linux fcntl
 * pipe-size calls and FIONREAD. The read and write loops retry interrupted calls, and writeAll
 * reports a lost reader as EPIPE.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "core/floor/descriptors.h"
#include "core/floor/failure.h"

namespace duetwave {

Pipe makePipe(const QString& failurePath) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw fileFailure(errno, failurePath);
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

std::int64_t growPipe(int descriptor, std::int64_t bytes) {
    // Refused beyond the system's limit for a user: the pipe keeps its size.
    ::fcntl(descriptor, F_SETPIPE_SZ, static_cast<int>(bytes));
    // F_GETPIPE_SZ gives -1 on failure, which is reported as 0.
    return std::max(0, ::fcntl(descriptor, F_GETPIPE_SZ));
}

std::int64_t pipeBytesQueued(int descriptor) {
    int queued = 0;
    return ::ioctl(descriptor, FIONREAD, &queued) == 0 ? queued : -1;
}

UniqueFd openOwnFile(const QString& path, OwnFileUse use) {
    const int flags = use == OwnFileUse::Read ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    // The 0600 mode applies only when O_CREAT makes the file; an existing file keeps its mode.
    UniqueFd fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw fileFailure(errno, path);
    return fd;
}

UniqueFd openStreamForAppending(const QString& path) {
    // O_NONBLOCK makes opening a pipe with no reader fail at once instead of waiting for one.
    UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throw fileFailure(errno, path);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Non-blocking mode is cleared again, so that later writes wait for room instead of failing.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw fileFailure(errno, path);
    }
    return fd;
}

std::int64_t readSome(int descriptor, std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t got = ::read(descriptor, into.data(), into.size());
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

// SIGPIPE is held back while this thread writes, and the one a failed write
// raised is taken, so that it never reaches the program.
int writeAll(int descriptor, std::span<const std::uint8_t> bytes) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    int failure = 0;
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write that moves nothing is reported as EIO, so that the loop cannot spin forever.
            failure = written < 0 ? errno : EIO;
            break;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    if (failure == EPIPE) {
        const timespec now{0, 0};
        // With a zero timeout this takes the pending signal without waiting; it must come before
        // the mask is restored, or the signal would be delivered then.
        sigtimedwait(&pipeSignal, nullptr, &now);  // the signal the write raised
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return failure;
}

}  // namespace duetwave
