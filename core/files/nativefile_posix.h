// The file layer's open file on a POSIX descriptor, and what opens one;
// included through core/files/nativefile.h.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <cstdint>
#include <span>

#include "core/files/localfiles.h"
#include "core/floor/failure.h"
#include "core/floor/uniquefd.h"

namespace duetwave::localfiles {

using NativeFile = UniqueFd;

class LocalFile final : public OpenFile {
  public:
    // The path is only what failures name, not necessarily where the descriptor points: replace()
    // hands it a temporary file with the target's path, so errors show the name the user knows.
    LocalFile(UniqueFd fd, QString path) : fd_(std::move(fd)), path_(std::move(path)) {}

    const QString& path() const override { return path_; }
    int descriptor() const { return fd_.get(); }

    // The size comes from fstat on the open descriptor, so it reflects the file as opened, not
    // whatever the path names now.
    std::int64_t sizeBytes() override {
        struct stat status {};
        if (::fstat(fd_.get(), &status) != 0) throw fileFailure(errno, path_);
        return status.st_size;
    }

    // pread is repeated until the span is full or it returns 0 at end of file, and EINTR is
    // retried. The result falls short only at the end: a 10-byte file read at offset 4 into 100
    // bytes gives 6.
    std::int64_t readAt(std::int64_t offsetBytes, std::span<std::uint8_t> into) override {
        std::size_t doneBytes = 0;
        while (doneBytes < into.size()) {
            const ssize_t got =
                ::pread(fd_.get(), into.data() + doneBytes, into.size() - doneBytes,
                        static_cast<off_t>(offsetBytes + static_cast<std::int64_t>(doneBytes)));
            if (got < 0) {
                if (errno == EINTR) continue;
                throw fileFailure(errno, path_);
            }
            if (got == 0) break;
            doneBytes += static_cast<std::size_t>(got);
        }
        return static_cast<std::int64_t>(doneBytes);
    }

    // pwrite may write fewer bytes than asked, so the span and offset advance by what was written
    // until nothing is left. If 8 of 10 go, the last 2 go at offset + 8.
    void writeAt(std::int64_t offsetBytes, std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const ssize_t put =
                ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offsetBytes));
            if (put < 0) {
                if (errno == EINTR) continue;
                throw fileFailure(errno, path_);
            }
            bytes = bytes.subspan(static_cast<std::size_t>(put));
            offsetBytes += put;
        }
    }

    // A failing close is thrown with the path rather than dropped, since copyOver() closes each
    // file before flushing it.
    void close() override {
        if (const int closeError = fd_.close(); closeError != 0) {
            throw fileFailure(closeError, path_);
        }
    }

  private:
    UniqueFd fd_;
    QString path_;
};

// The path as the system takes it; an empty name or one with a NUL in it
// throws badFileName.
QByteArray encoded(const QString& path);

// The mode, narrowed by the umask, matters only when flags create the file.
UniqueFd openDescriptor(const QString& path, int flags, mode_t mode = 0666);

FileIdentity identityOf(const struct stat& status);
PathKind kindOf(mode_t mode);

}  // namespace duetwave::localfiles
