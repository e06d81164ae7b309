#include "core/files/filelayer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <vector>

#include "core/floor/failure.h"
#include "core/floor/uniquefd.h"

namespace duetwave {
namespace {

constexpr int kMaxLinkHops = 40;
// Room left in a file name for the dots, the six letters and the tag of a
// temporary name.
constexpr qsizetype kMaxTemporaryBaseBytes = NAME_MAX - 16;

RuntimeFailure badFileName(const QString& path) {
    return RuntimeFailure(errnum::kBadFileNameOrNumber, QStringLiteral("Bad file name or number"),
                          path);
}

RuntimeFailure openFailure(int errnoValue, const QString& path) {
    if (errnoValue == ENAMETOOLONG) return badFileName(path);
    if (errnoValue == ENOENT && !QFileInfo(path).absoluteDir().exists()) {
        return RuntimeFailure(errnum::kPathNotFound, QStringLiteral("Path not found"), path);
    }
    return fileFailure(errnoValue, path);
}

class LocalFile final : public OpenFile {
  public:
    LocalFile(UniqueFd fd, QString path) : fd_(std::move(fd)), path_(std::move(path)) {}

    const QString& path() const override { return path_; }
    int descriptor() const { return fd_.get(); }

    std::int64_t sizeBytes() override {
        struct stat status {};
        if (::fstat(fd_.get(), &status) != 0) throw fileFailure(errno, path_);
        return status.st_size;
    }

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

    void close() override {
        if (const int closeError = fd_.close(); closeError != 0) {
            throw fileFailure(closeError, path_);
        }
    }

  private:
    UniqueFd fd_;
    QString path_;
};

QByteArray encoded(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0))) throw badFileName(path);
    return QFile::encodeName(path);
}

UniqueFd openDescriptor(const QString& path, int flags, mode_t mode = 0666) {
    const QByteArray name = encoded(path);
    int fd = -1;
    do {
        fd = ::open(name.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw openFailure(errno, path);
    return UniqueFd(fd);
}

// An existing file (or a device or a pipe) opened to be written from its
// start. Not blocking keeps a pipe without a reader from holding the open for
// ever: it fails at once instead.
UniqueFd openForOverwriting(const QString& path) {
    UniqueFd fd = openDescriptor(path, O_WRONLY | O_TRUNC | O_NONBLOCK);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw fileFailure(errno, path);
    }
    return fd;
}

// A symbolic link at the end of the path is followed to the file it names, so
// that a replacement takes the file's place and the link stays a link.
QString resolveLinks(const QString& path) {
    QString current = QFileInfo(path).absoluteFilePath();
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        const QByteArray name = QFile::encodeName(current);
        struct stat status {};
        if (::lstat(name.constData(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = ::readlink(name.constData(), target.data(), PATH_MAX);
        if (length < 0) return current;
        const QString linked = QFile::decodeName(QByteArray(target.data(), length));
        current = QDir::cleanPath(QFileInfo(linked).isAbsolute()
                                      ? linked
                                      : QFileInfo(current).absolutePath() + u'/' + linked);
    }
    return current;
}

mode_t currentUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) return static_cast<mode_t>(mask & 0777);
            }
        }
    }
    return 022;
}

RuntimeFailure planFailure(const ReplacementPlan& plan) {
    switch (plan.problem) {
        case ReplacementPlan::Problem::IsFolder:
            return fileFailure(EISDIR, plan.problemPath);
        case ReplacementPlan::Problem::NoFolder:
            return fileFailure(ENOENT, plan.targetPath);
        case ReplacementPlan::Problem::NoRoomToKeepOld:
            return RuntimeFailure(
                errnum::kDiskFull,
                QStringLiteral("No room to keep a copy of %1 until the new file is complete")
                    .arg(plan.targetPath),
                plan.problemPath, ENOSPC);
        case ReplacementPlan::Problem::FolderNotWritable:
        case ReplacementPlan::Problem::FileNotWritable:
        case ReplacementPlan::Problem::None:
            break;
    }
    return fileFailure(EACCES, plan.problemPath);
}

bool mayWrite(const QByteArray& name) {
    return ::access(name.constData(), W_OK) == 0;
}

// Whether the file system of folder has room for sizeBytes more. Where that
// cannot be told, writing there will tell.
bool hasRoomFor(const QString& folder, std::int64_t sizeBytes) {
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) != 0) return true;
    return static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize >=
           static_cast<unsigned long long>(sizeBytes);
}

struct TemporaryFile {
    UniqueFd fd;
    QString path;
};

// A new, private file in folder, hidden and named after the file it stands
// for: ".name.XXXXXX", or ".name.old.XXXXXX" for a saved copy. Its failure
// names failurePath.
TemporaryFile makeTemporaryFile(const QString& folder, const QString& standsFor,
                                const QByteArray& tag, const QString& failurePath) {
    const QByteArray base =
        QFile::encodeName(QFileInfo(standsFor).fileName()).left(kMaxTemporaryBaseBytes);
    QByteArray name = encoded(folder) + "/." + base + tag + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw fileFailure(errno, failurePath);
    return {UniqueFd(fd), QFile::decodeName(name)};
}

// A temporary file is removed when its owner goes, unless kept.
class RemovedUnlessKept {
  public:
    RemovedUnlessKept(FileLayer& files, QString path) : files_(files), path_(std::move(path)) {}
    ~RemovedUnlessKept() {
        if (!kept_) files_.remove(path_);
    }
    RemovedUnlessKept(const RemovedUnlessKept&) = delete;
    RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
    void keep() { kept_ = true; }

  private:
    FileLayer& files_;
    QString path_;
    bool kept_ = false;
};

// A new file that is to take the place of targetPath by a rename gets its
// permissions, or those a new file gets here.
void takeOnPermissions(int fd, const QString& targetPath) {
    struct stat old {};
    if (::stat(QFile::encodeName(targetPath).constData(), &old) != 0) {
        ::fchmod(fd, 0666 & ~currentUmask());
        return;
    }
    // Only root may hand a file to another owner; a member of its group may
    // still give it that group. Otherwise the file stays ours, which is no
    // reason to fail.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    ::fchmod(fd, old.st_mode & 07777);
}

// Copies through a buffer, with the files' own reads and writes.
void copyThroughBuffer(OpenFile& from, std::int64_t fromOffsetBytes, OpenFile& to,
                       std::int64_t toOffsetBytes, std::int64_t byteCount) {
    if (byteCount <= 0) return;
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::int64_t>(byteCount, 1 << 20)));
    while (byteCount > 0) {
        const auto wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(byteCount, static_cast<std::int64_t>(buffer.size())));
        const std::int64_t got = from.readAt(fromOffsetBytes, std::span(buffer.data(), wanted));
        if (got == 0) return;
        to.writeAt(toOffsetBytes, std::span(buffer.data(), static_cast<std::size_t>(got)));
        fromOffsetBytes += got;
        toOffsetBytes += got;
        byteCount -= got;
    }
}

}  // namespace

ReplacementFile::ReplacementFile(FileLayer& files, ReplacementPlan plan, QString writePath,
                                 std::unique_ptr<OpenFile> file, FileIdentity targetBefore)
    : files_(files),
      plan_(std::move(plan)),
      writePath_(std::move(writePath)),
      file_(std::move(file)),
      targetBefore_(targetBefore) {}

ReplacementFile::~ReplacementFile() {
    if (committed_) return;
    file_.reset();
    // A device or a pipe keeps what was written to it.
    if (plan_.way != ReplacementPlan::Way::Direct) files_.remove(writePath_);
}

OpenFile& ReplacementFile::file() {
    if (!file_) {
        throw RuntimeFailure(errnum::kBadFileNameOrNumber,
                             QStringLiteral("Bad file name or number"), writePath_);
    }
    return *file_;
}

void ReplacementFile::closeFile() {
    if (file_) {
        const std::unique_ptr<OpenFile> file = std::move(file_);
        file->close();
    }
}

void ReplacementFile::commit() {
    putInPlace(targetBefore_.exists);
}

void ReplacementFile::commitOverOwnFile() {
    closeFile();
    if (plan_.way == ReplacementPlan::Way::Rename) files_.remove(plan_.targetPath);
    putInPlace(false);
}

void ReplacementFile::putInPlace(bool keepOnCrash) {
    closeFile();
    switch (plan_.way) {
        case ReplacementPlan::Way::Rename:
            if (keepOnCrash) files_.flushToDisk(writePath_);
            files_.rename(writePath_, plan_.targetPath);
            if (keepOnCrash) files_.flushToDisk(QFileInfo(plan_.targetPath).absolutePath());
            break;
        case ReplacementPlan::Way::CopyOver:
            files_.copyOver(writePath_, plan_.targetPath, plan_.asideFolder);
            files_.remove(writePath_);
            break;
        case ReplacementPlan::Way::Direct:
            break;
    }
    committed_ = true;
}

std::unique_ptr<OpenFile> LocalFiles::openForReading(const QString& path) {
    // Not blocking keeps a named pipe from holding the open until a writer comes.
    UniqueFd fd = openDescriptor(path, O_RDONLY | O_NONBLOCK);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw fileFailure(errno, path);
    if (S_ISDIR(status.st_mode)) throw fileFailure(EISDIR, path);
    if (!S_ISREG(status.st_mode)) {
        throw RuntimeFailure(errnum::kPathFileAccessError, QStringLiteral("Not an ordinary file"),
                             path);
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw fileFailure(errno, path);
    }
    return wrap(std::make_unique<LocalFile>(std::move(fd), path), Use::Reading);
}

ReplacementPlan LocalFiles::planReplacement(const QString& targetPath) {
    ReplacementPlan plan;
    plan.targetPath = resolveLinks(targetPath);
    const QByteArray target = encoded(plan.targetPath);
    const QString folder = QFileInfo(plan.targetPath).absolutePath();
    const QByteArray folderName = QFile::encodeName(folder);
    const auto problem = [&](ReplacementPlan::Problem kind, const QString& path) {
        plan.problem = kind;
        plan.problemPath = path;
        return plan;
    };

    struct stat status {};
    const bool exists = ::stat(target.constData(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) {
        return problem(ReplacementPlan::Problem::IsFolder, plan.targetPath);
    }
    struct stat folderStatus {};
    if (::stat(folderName.constData(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode)) {
        return problem(ReplacementPlan::Problem::NoFolder, folder);
    }
    if (exists && !mayWrite(target)) {
        return problem(ReplacementPlan::Problem::FileNotWritable, plan.targetPath);
    }
    // A device or a pipe is written as it is; it is never renamed over.
    if (exists && !S_ISREG(status.st_mode)) {
        plan.way = ReplacementPlan::Way::Direct;
        return plan;
    }
    // In a folder with the sticky bit (/tmp, a shared folder) only the owner
    // of a file or of the folder may rename over the file; anyone else who
    // may write the file copies over it.
    const bool renameRefused = exists && (folderStatus.st_mode & S_ISVTX) != 0 &&
                               status.st_uid != ::geteuid() && folderStatus.st_uid != ::geteuid();
    const bool folderTakesNewFiles = ::access(folderName.constData(), W_OK | X_OK) == 0;
    if (!renameRefused && folderTakesNewFiles) return plan;
    if (!exists) return problem(ReplacementPlan::Problem::FolderNotWritable, folder);
    plan.way = ReplacementPlan::Way::CopyOver;
    plan.asideFolder = folderTakesNewFiles ? folder : QDir::tempPath();
    if (!hasRoomFor(plan.asideFolder, status.st_size)) {
        return problem(ReplacementPlan::Problem::NoRoomToKeepOld, plan.asideFolder);
    }
    return plan;
}

std::unique_ptr<ReplacementFile> LocalFiles::replace(const QString& targetPath, Writer writer) {
    const ReplacementPlan plan = planReplacement(targetPath);
    if (plan.problem != ReplacementPlan::Problem::None) throw planFailure(plan);
    const FileIdentity before = identify(plan.targetPath);

    if (plan.way == ReplacementPlan::Way::Direct) {
        std::unique_ptr<OpenFile> file;
        if (writer == Writer::ThisProgram) {
            file = wrap(
                std::make_unique<LocalFile>(openForOverwriting(plan.targetPath), plan.targetPath),
                Use::Writing);
        }
        return std::make_unique<ReplacementFile>(*this, plan, plan.targetPath, std::move(file),
                                                 before);
    }

    const bool beside = plan.way == ReplacementPlan::Way::Rename;
    const QString folder = beside ? QFileInfo(plan.targetPath).absolutePath() : plan.asideFolder;
    TemporaryFile made =
        makeTemporaryFile(folder, plan.targetPath, QByteArray(), beside ? plan.targetPath : folder);
    RemovedUnlessKept guard(*this, made.path);
    if (beside) takeOnPermissions(made.fd.get(), plan.targetPath);
    // Its failures name the file the user knows, not the temporary name.
    auto file = std::make_unique<LocalFile>(std::move(made.fd), plan.targetPath);
    std::unique_ptr<OpenFile> kept;
    if (writer == Writer::AnotherProgram) {
        file->close();
    } else {
        kept = wrap(std::move(file), Use::Writing);
    }
    auto replacement =
        std::make_unique<ReplacementFile>(*this, plan, made.path, std::move(kept), before);
    guard.keep();
    return replacement;
}

void LocalFiles::copy(OpenFile& from, std::int64_t fromOffsetBytes, OpenFile& to,
                      std::int64_t toOffsetBytes, std::int64_t byteCount) {
    auto* localFrom = dynamic_cast<LocalFile*>(&from);
    auto* localTo = dynamic_cast<LocalFile*>(&to);
    if (localFrom != nullptr && localTo != nullptr) {
        // The kernel copies without the data passing through this process
        // (or shares the blocks), where both files allow it.
        loff_t inAt = fromOffsetBytes;
        loff_t outAt = toOffsetBytes;
        while (byteCount > 0) {
            const auto wanted =
                static_cast<std::size_t>(std::min<std::int64_t>(byteCount, 1 << 30));
            const ssize_t copied = ::copy_file_range(localFrom->descriptor(), &inAt,
                                                     localTo->descriptor(), &outAt, wanted, 0);
            if (copied > 0) {
                byteCount -= copied;
                continue;
            }
            if (copied == 0) return;
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
            // Which of the two failed is not told; a full disk is the output's.
            throw fileFailure(errno, errno == ENOSPC || errno == EDQUOT || errno == EFBIG
                                         ? to.path()
                                         : from.path());
        }
        fromOffsetBytes = inAt;
        toOffsetBytes = outAt;
    }
    copyThroughBuffer(from, fromOffsetBytes, to, toOffsetBytes, byteCount);
}

FileIdentity LocalFiles::identify(const QString& path) {
    FileIdentity id;
    if (path.isEmpty() || path.contains(QChar(0))) return id;
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        id.exists = true;
        id.device = status.st_dev;
        id.inode = status.st_ino;
        id.sizeBytes = status.st_size;
        id.modifiedNs = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000LL +
                        status.st_mtim.tv_nsec;
    }
    return id;
}

void LocalFiles::rename(const QString& fromPath, const QString& toPath) {
    if (::rename(encoded(fromPath).constData(), encoded(toPath).constData()) == 0) return;
    if (errno != EBUSY) throw fileFailure(errno, toPath);
    // A file mounted at toPath cannot be replaced, only written.
    copyOver(fromPath, toPath, QFileInfo(fromPath).absolutePath());
    remove(fromPath);
}

void LocalFiles::copyOver(const QString& fromPath, const QString& toPath,
                          const QString& savedCopyFolder) {
    const auto from = openForReading(fromPath);
    // The old bytes are put on the disk before the first of them is written
    // over, so that not even a crash loses them. Failures there name the
    // folder: it is that disk that is full or failing.
    TemporaryFile saved = makeTemporaryFile(savedCopyFolder, toPath, ".old", savedCopyFolder);
    RemovedUnlessKept savedGoes(*this, saved.path);
    {
        const auto old = openForReading(toPath);
        const auto copyOfOld =
            wrap(std::make_unique<LocalFile>(std::move(saved.fd), savedCopyFolder), Use::Writing);
        copy(*old, 0, *copyOfOld, 0, old->sizeBytes());
        copyOfOld->close();
    }
    flushToDisk(saved.path);

    const auto writeOver = [&](OpenFile& content) {
        const auto to =
            wrap(std::make_unique<LocalFile>(openForOverwriting(toPath), toPath), Use::Writing);
        copy(content, 0, *to, 0, content.sizeBytes());
        to->close();
        flushToDisk(toPath);
    };
    std::exception_ptr failed;
    try {
        writeOver(*from);
        return;
    } catch (...) {
        failed = std::current_exception();
    }
    try {
        writeOver(*openForReading(saved.path));
    } catch (...) {
        // The saved copy is then all that is left of the old file.
        savedGoes.keep();
        try {
            std::rethrow_exception(failed);
        } catch (const RuntimeFailure& failure) {
            throw RuntimeFailure(failure.number(),
                                 QStringLiteral("%1: %2. Its older content is kept in %3")
                                     .arg(failure.reason(), toPath, saved.path));
        }
    }
    std::rethrow_exception(failed);
}

void LocalFiles::flushToDisk(const QString& path) {
    UniqueFd fd = openDescriptor(path, O_RDONLY);
    int result = 0;
    do {
        result = ::fsync(fd.get());
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno != EINVAL && errno != EROFS) throw fileFailure(errno, path);
}

// Only an ordinary file: an output path may name a device or a link.
void LocalFiles::remove(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0))) return;
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(name.constData(), &status) == 0 && S_ISREG(status.st_mode)) {
        ::unlink(name.constData());
    }
}

ReadAt readerOf(OpenFile& file) {
    return [&file](std::int64_t offsetBytes, std::span<std::uint8_t> into) {
        return static_cast<std::size_t>(file.readAt(offsetBytes, into));
    };
}

bool isOneOf(FileLayer& files, const QString& outputPath, const QStringList& inputPaths) {
    const FileIdentity output = files.identify(outputPath);
    return std::any_of(inputPaths.begin(), inputPaths.end(), [&](const QString& input) {
        return files.identify(input).sameFileAs(output);
    });
}

}  // namespace duetwave
