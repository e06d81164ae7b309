/*
 * Routes each read of a terminal's path. Streams are pipes, devices, or standard input when it is
 * one; each is drained once into blocks in memory and reopened from there as a MemoryFile.
 * Standard input redirected from a file is opened at positions, and any other path goes to
 * LocalFiles. streamBytes caches each stream by path in streams_, so later openings share the same
 * bytes and never touch the descriptor again. asStandardStream folds the system's names for
 * standard input and output into "-" so they take this route.
 */
#include "cli/terminalfiles.h"

#include <unistd.h>

#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/terminalsystem.h"
#include "core/floor/failure.h"
#include "core/pipeline/stage.h"

namespace duetwave::terminal {
namespace {

// Bytes of memory, positioned reads and all, for what was read from a stream.
class MemoryFile final : public OpenFile {
  public:
    MemoryFile(std::shared_ptr<const StreamBytes> bytes, QString path)
        : bytes_(std::move(bytes)), path_(std::move(path)) {}
    const QString& path() const override { return path_; }
    std::int64_t sizeBytes() override { return bytes_->sizeBytes; }
    // Copies block by block, at most to the end of the block holding the position on each pass.
    // Example with 1 MiB blocks: offset 1048570 with 10 bytes wanted copies 6 bytes from block 0,
    // then 4 from block 1. A negative offset, or one at or past sizeBytes, returns 0.
    std::int64_t readAt(std::int64_t offsetBytes, std::span<std::uint8_t> into) override {
        if (offsetBytes < 0) return 0;
        const auto wanted = static_cast<std::int64_t>(into.size());
        std::int64_t done = 0;
        // Every block but the last is full, so staying below sizeBytes keeps the block index
        // within blocks.
        while (done < wanted && offsetBytes + done < bytes_->sizeBytes) {
            const std::int64_t at = offsetBytes + done;
            const QByteArray& block =
                bytes_->blocks[static_cast<std::size_t>(at / StreamBytes::kBlockBytes)];
            const std::int64_t inBlock = at % StreamBytes::kBlockBytes;
            const std::int64_t count =
                std::min<std::int64_t>(wanted - done, block.size() - inBlock);
            std::memcpy(into.data() + done, block.constData() + inBlock,
                        static_cast<std::size_t>(count));
            done += count;
        }
        return done;
    }
    void writeAt(std::int64_t, std::span<const std::uint8_t>) override {
        throw fileFailure(EBADF, path_);
    }
    void close() override {}

  private:
    std::shared_ptr<const StreamBytes> bytes_;
    QString path_;
};

// Whether a path names a stream, standard input among them, which is read
// whole at its first opening.
bool isStream(const QString& path) {
    // For "-", what descriptor 0 is decides, not a lookup of a file named "-".
    return isStandardStream(path) ? descriptorKind(STDIN_FILENO) == PathKind::Stream
                                  : pathKind(path) == PathKind::Stream;
}

}  // namespace

QString asStandardStream(const QString& path, bool isOutput) {
    const int descriptor = isOutput ? 1 : 0;
    const QStringList names{isOutput ? QStringLiteral("/dev/stdout") : QStringLiteral("/dev/stdin"),
                            QStringLiteral("/dev/fd/%1").arg(descriptor),
                            QStringLiteral("/proc/self/fd/%1").arg(descriptor)};
    // Example: "/dev/fd/1" with isOutput true gives "-", but "/dev/fd/0" with isOutput true is
    // returned unchanged.
    return names.contains(path) ? QStringLiteral("-") : path;
}

std::unique_ptr<OpenFile> Files::openForReading(const QString& path) {
    // The stream test comes first, so standard input that is a pipe is read into memory; only
    // otherwise is it opened at positions.
    if (isStream(path)) return std::make_unique<MemoryFile>(streamBytes(path), path);
    // Standard input redirected from a file is that file, read at positions.
    if (isStandardStream(path)) return openStandardInput();
    return LocalFiles::openForReading(path);
}

FileIdentity Files::identify(const QString& path) {
    if (!isStandardStream(path)) return LocalFiles::identify(path);
    return identifyDescriptor(STDIN_FILENO);
}

std::shared_ptr<const StreamBytes> Files::streamBytes(const QString& path) {
    if (const auto read = streams_.find(path); read != streams_.end()) return read->second;
    UniqueFd own;
    if (!isStandardStream(path)) own = openStreamForReading(path);
    // For "-", own stays invalid and descriptor 0 is read.
    const int fd = own.valid() ? own.get() : STDIN_FILENO;
    // Reading a terminal would wait on typing until end of file, so it is refused.
    if (isTerminal(fd)) {
        throw RuntimeFailure(errnum::kBadFileNameOrNumber,
                             QStringLiteral("is a terminal; pipe a file in or name one"), path);
    }
    auto bytes = std::make_shared<StreamBytes>();
    // Reading stops one byte past the limit: that byte tells the stream is too long.
    while (bytes->sizeBytes <= kMaxPipedInputBytes) {
        // A new block starts when there is none or the last is full; reserving it up front lets
        // the resizes below fill it without growing it again.
        if (bytes->blocks.empty() || bytes->blocks.back().size() == StreamBytes::kBlockBytes) {
            bytes->blocks.emplace_back().reserve(StreamBytes::kBlockBytes);
        }
        QByteArray& block = bytes->blocks.back();
        const qsizetype filled = block.size();
        // The lesser of the room left in the block and the bytes left up to the limit plus one.
        // Example: after 1024 full blocks (1 GiB), room is min(1048576, 1) = 1.
        const std::int64_t room = std::min<std::int64_t>(
            StreamBytes::kBlockBytes - filled, kMaxPipedInputBytes + 1 - bytes->sizeBytes);
        block.resize(filled + room);
        const ssize_t got = ::read(fd, block.data() + filled, static_cast<unsigned>(room));
        const int readError = got < 0 ? errno : 0;
        // Shrinks back to what arrived, dropping the unfilled room, or all of it on error.
        block.resize(filled + std::max<qsizetype>(got, 0));
        // An interrupted read is retried unless a stop was asked for.
        if (readError == EINTR) {
            if (cancel_ != nullptr && cancel_->cancelled()) throw StopRequested{};
            continue;
        }
        if (readError != 0) throw fileFailure(readError, path);
        if (got == 0) break;
        bytes->sizeBytes += got;
    }
    // Only true when the byte past the limit arrived.
    if (bytes->sizeBytes > kMaxPipedInputBytes) {
        throw RuntimeFailure(errnum::kOutOfMemory,
                             QStringLiteral("holds more than 1 GiB, more than duetwave-mix takes "
                                            "from a pipe; save it to a file and name that"),
                             path);
    }
    // Only a stream read to its end is cached; every failure throws before this.
    streams_.emplace(path, bytes);
    return bytes;
}

}  // namespace duetwave::terminal
