// The file layer's reading, writing, copying and telling files apart, on
// POSIX descriptors.
#include "core/files/localfiles.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>

#include "core/files/nativefile.h"
#include "core/floor/failure.h"

namespace duetwave {
namespace localfiles {
namespace {

// Maps a failed open's errno to the failures the header promises. An overlong name counts as a bad
// name. A missing entry whose folder is also missing is Path not found: "/no/dir/a.wav" with no
// "/no/dir" takes that branch. Any other errno, including a missing file in a present folder, goes
// to fileFailure.
RuntimeFailure openFailure(int errnoValue, const QString& path) {
    if (errnoValue == ENAMETOOLONG) return badFileName(path);
    if (errnoValue == ENOENT && !QFileInfo(path).absoluteDir().exists()) {
        return RuntimeFailure(errnum::kPathNotFound, QStringLiteral("Path not found"), path);
    }
    return fileFailure(errnoValue, path);
}

}  // namespace

// An empty name or one holding a NUL cannot be passed to the system as a C string, so it throws as
// a bad name. Every other name is turned into its local 8-bit form.
QByteArray encoded(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0))) throw badFileName(path);
    return QFile::encodeName(path);
}

UniqueFd openDescriptor(const QString& path, int flags, mode_t mode) {
    const QByteArray name = encoded(path);
    int fd = -1;
    do {
        // O_CLOEXEC keeps the descriptor out of programs this one starts. The open is retried when
        // a signal interrupts it.
        fd = ::open(name.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw openFailure(errno, path);
    return UniqueFd(fd);
}

// Not blocking keeps a pipe without a reader from holding the open for ever.
UniqueFd openForOverwriting(const QString& path) {
    UniqueFd fd = openDescriptor(path, O_WRONLY | O_TRUNC | O_NONBLOCK);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Blocking is turned back on once the open has succeeded, so later writes wait for the reader
    // instead of failing with EAGAIN.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw fileFailure(errno, path);
    }
    return fd;
}

FileIdentity identityOf(const struct stat& status) {
    FileIdentity id;
    id.exists = true;
    id.device = status.st_dev;
    id.inode = status.st_ino;
    id.sizeBytes = status.st_size;
    // For example, 1 s and 500000000 ns gives 1500000000.
    id.modifiedNs =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
    return id;
}

PathKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return PathKind::File;
    if (S_ISDIR(mode)) return PathKind::Folder;
    // stat follows links, so anything that is neither a file nor a folder is a device, FIFO or
    // socket, and counts as a stream.
    return PathKind::Stream;
}

UniqueFd openForWriting(const QString& path) {
    return openDescriptor(path, O_WRONLY);
}

int sizeLimitRefusal(std::int64_t endBytes) {
    // A write past the size limit would end this process as it ended the other.
    struct rlimit limit {};
    // The soft limit is compared with the end the trial write would reach. With a 50000-byte
    // limit, a 10000-byte file plus 65536 bytes exceeds it and yields EFBIG.
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(endBytes) > limit.rlim_cur) {
        return EFBIG;
    }
    return 0;
}

void truncateQuietly(const QString& path, std::int64_t sizeBytes) {
    // The result is dropped because this only tries to undo writeError's trial write.
    [[maybe_unused]] const int ignored = ::truncate(encoded(path).constData(), sizeBytes);
}

}  // namespace localfiles

using namespace localfiles;

std::unique_ptr<OpenFile> LocalFiles::openForReading(const QString& path) {
    // Not blocking keeps a named pipe from holding the open until a writer comes.
    UniqueFd fd = openDescriptor(path, O_RDONLY | O_NONBLOCK);
    struct stat status {};
    // The checks use fstat on the open descriptor rather than the name, so they concern the very
    // file that was opened. A folder fails as EISDIR, and a device or pipe fails as not an
    // ordinary file.
    if (::fstat(fd.get(), &status) != 0) throw fileFailure(errno, path);
    if (S_ISDIR(status.st_mode)) throw fileFailure(EISDIR, path);
    if (!S_ISREG(status.st_mode)) throw notAnOrdinaryFile(path);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Blocking is restored so reads wait for data.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw fileFailure(errno, path);
    }
    return wrap(std::make_unique<LocalFile>(std::move(fd), path), Use::Reading);
}

void LocalFiles::copy(OpenFile& from, std::int64_t fromOffsetBytes, OpenFile& to,
                      std::int64_t toOffsetBytes, std::int64_t byteCount) {
    // The kernel copy is tried only when both sides are LocalFile. Any wrapped or other OpenFile
    // goes straight to the buffer copy.
    auto* localFrom = dynamic_cast<LocalFile*>(&from);
    auto* localTo = dynamic_cast<LocalFile*>(&to);
    if (localFrom != nullptr && localTo != nullptr) {
        // The kernel copies without the data passing through this process
        // (or shares the blocks), where both files allow it.
        loff_t inAt = fromOffsetBytes;
        loff_t outAt = toOffsetBytes;
        while (byteCount > 0) {
            // At most 1 GiB is copied per call. copy_file_range advances inAt and outAt itself.
            const auto wanted =
                static_cast<std::size_t>(std::min<std::int64_t>(byteCount, 1 << 30));
            const ssize_t copied = ::copy_file_range(localFrom->descriptor(), &inAt,
                                                     localTo->descriptor(), &outAt, wanted, 0);
            if (copied > 0) {
                byteCount -= copied;
                continue;
            }
            // Zero copied bytes means the source has ended.
            if (copied == 0) return;
            if (errno == EINTR) continue;
            // These errors mean the kernel cannot copy between these two files, for example across
            // file systems. The loop stops and the buffer copy continues from the point reached.
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
            // Which of the two failed is not told; a full disk is the output's.
            throw fileFailure(errno, errno == ENOSPC || errno == EDQUOT || errno == EFBIG
                                         ? to.path()
                                         : from.path());
        }
        // The progress carries over. If the kernel copied everything, byteCount is 0 and
        // copyThroughBuffer returns at once.
        fromOffsetBytes = inAt;
        toOffsetBytes = outAt;
    }
    copyThroughBuffer(from, fromOffsetBytes, to, toOffsetBytes, byteCount);
}

std::unique_ptr<OpenFile> LocalFiles::openStandardInput() {
    // Going through /dev/stdin gives standard input the same checks as any file, so a pipe there
    // is refused as not an ordinary file.
    return LocalFiles::openForReading(QStringLiteral("/dev/stdin"));
}

FileIdentity LocalFiles::identify(const QString& path) {
    // An unusable name is reported as nothing rather than thrown.
    if (path.isEmpty() || path.contains(QChar(0))) return {};
    struct stat status {};
    // Any stat failure, including a refused permission, reads as nothing being there.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return {};
    return identityOf(status);
}

FileIdentity identifyDescriptor(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return {};
    return identityOf(status);
}

PathKind pathKind(const QString& path) {
    struct stat status {};
    if (path.isEmpty() || path.contains(QChar(0)) ||
        ::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return PathKind::Nothing;
    }
    return kindOf(status.st_mode);
}

PathKind descriptorKind(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return PathKind::Nothing;
    return kindOf(status.st_mode);
}

void LocalFiles::rename(const QString& fromPath, const QString& toPath) {
    if (::rename(encoded(fromPath).constData(), encoded(toPath).constData()) == 0) return;
    // Failures other than EBUSY are reported against the target.
    if (errno != EBUSY) throw fileFailure(errno, toPath);
    // A file mounted at toPath cannot be replaced, only written.
    copyOver(fromPath, toPath, QFileInfo(fromPath).absolutePath());
    remove(fromPath);
}

void LocalFiles::flushToDisk(const QString& path) {
    // A read-only open also works on a folder, so a folder's entries can be flushed.
    UniqueFd fd = openDescriptor(path, O_RDONLY);
    int result = 0;
    do {
        result = ::fsync(fd.get());
    } while (result != 0 && errno == EINTR);
    // EINVAL and EROFS mean the file cannot be synced, as with a special file or a read-only file
    // system, and are taken as nothing to flush.
    if (result != 0 && errno != EINVAL && errno != EROFS) throw fileFailure(errno, path);
}

// Only an ordinary file: an output path may name a device or a link.
void LocalFiles::remove(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0))) return;
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    // lstat judges a link itself, not its target, so only an ordinary file is unlinked. The
    // unlink's result is ignored.
    if (::lstat(name.constData(), &status) == 0 && S_ISREG(status.st_mode)) {
        ::unlink(name.constData());
    }
}

}  // namespace duetwave
