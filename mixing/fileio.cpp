/*
 * Each call loops the POSIX write, pwrite or pread until the whole span is done, retrying when
 * EINTR interrupts it and throwing fileFailure with errno and the path on any other error. The
 * positional forms keep their own running offset, so they never move the descriptor's shared file
 * position.
 */
#include "mixing/fileio.h"

#include <unistd.h>

#include <cerrno>

#include "app/failure.h"

namespace duetwave {

void writeAll(int fd, std::span<const std::uint8_t> bytes, const QString& path) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            throw fileFailure(errno, path);
        }
        // A partial write drops the bytes already written from the span, and the next pass writes
        // the rest.
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
}

void writeAllAt(int fd, std::int64_t offsetBytes, std::span<const std::uint8_t> bytes,
                const QString& path) {
    while (!bytes.empty()) {
        const ssize_t put =
            ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offsetBytes));
        if (put < 0) {
            if (errno == EINTR) continue;
            throw fileFailure(errno, path);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(put));
        // The offset moves with the bytes written, so a write split over several passes stays
        // contiguous in the file.
        offsetBytes += put;
    }
}

std::int64_t readAt(int fd, std::int64_t offsetBytes, std::span<std::uint8_t> into,
                    const QString& path) {
    std::size_t doneBytes = 0;
    while (doneBytes < into.size()) {
        const ssize_t got =
            ::pread(fd, into.data() + doneBytes, into.size() - doneBytes,
                    static_cast<off_t>(offsetBytes) + static_cast<off_t>(doneBytes));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw fileFailure(errno, path);
        }
        // A zero return from pread means end of file; the loop stops and the short count tells the
        // caller so.
        if (got == 0) break;
        doneBytes += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(doneBytes);
}

}  // namespace duetwave
