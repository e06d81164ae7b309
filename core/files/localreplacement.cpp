// The file layer's replacing of a file: where the new content can go, how it
// is made, and how it is written over a file that cannot be renamed over.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <exception>
#include <vector>

#include "core/files/localfile.h"
#include "core/files/localfiles.h"
#include "core/floor/failure.h"
#include "core/floor/scopeexit.h"

namespace duetwave {

using namespace localfiles;

namespace {

constexpr int kMaxLinkHops = 40;
// Room left in a file name for the dots, the six letters and the tag of a
// temporary name.
constexpr qsizetype kMaxTemporaryBaseBytes = NAME_MAX - 16;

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
        case ReplacementPlan::Problem::ReadOnly:
            return fileFailure(EROFS, plan.problemPath);
        case ReplacementPlan::Problem::FolderNotWritable:
        case ReplacementPlan::Problem::FileNotWritable:
        case ReplacementPlan::Problem::None:
            break;
    }
    return fileFailure(EACCES, plan.problemPath);
}

// 0 when this process may use name as mode asks, else why not (EACCES, EROFS ...).
int accessRefusal(const QByteArray& name, int mode) {
    return ::access(name.constData(), mode) == 0 ? 0 : errno;
}

// A file or folder that may not be written: read-only by its file system or
// by its permissions.
ReplacementPlan::Problem notWritable(int refusal, ReplacementPlan::Problem byPermissions) {
    return refusal == EROFS ? ReplacementPlan::Problem::ReadOnly : byPermissions;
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

}  // namespace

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
    const PathKind kind = exists ? kindOf(status.st_mode) : PathKind::Nothing;
    if (kind == PathKind::Folder) {
        return problem(ReplacementPlan::Problem::IsFolder, plan.targetPath);
    }
    struct stat folderStatus {};
    if (::stat(folderName.constData(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode)) {
        return problem(ReplacementPlan::Problem::NoFolder, folder);
    }
    if (const int refusal = exists ? accessRefusal(target, W_OK) : 0; refusal != 0) {
        return problem(notWritable(refusal, ReplacementPlan::Problem::FileNotWritable),
                       plan.targetPath);
    }
    // A device or a pipe is written as it is; it is never renamed over.
    if (kind == PathKind::Stream) {
        plan.way = ReplacementPlan::Way::Direct;
        return plan;
    }
    // In a folder with the sticky bit (/tmp, a shared folder) only the owner
    // of a file or of the folder may rename over the file; anyone else who
    // may write the file copies over it.
    const bool renameRefused = exists && (folderStatus.st_mode & S_ISVTX) != 0 &&
                               status.st_uid != ::geteuid() && folderStatus.st_uid != ::geteuid();
    const int folderRefusal = accessRefusal(folderName, W_OK | X_OK);
    const bool folderTakesNewFiles = folderRefusal == 0;
    if (!renameRefused && folderTakesNewFiles) return plan;
    if (!exists) {
        return problem(notWritable(folderRefusal, ReplacementPlan::Problem::FolderNotWritable),
                       folder);
    }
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
    ScopeExit removeMade([&] { remove(made.path); });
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
    removeMade.dismiss();
    return replacement;
}

void LocalFiles::copyOver(const QString& fromPath, const QString& toPath,
                          const QString& savedCopyFolder) {
    const auto from = openForReading(fromPath);
    // The old bytes are put on the disk before the first of them is written
    // over, so that not even a crash loses them. Failures there name the
    // folder: it is that disk that is full or failing.
    TemporaryFile saved = makeTemporaryFile(savedCopyFolder, toPath, ".old", savedCopyFolder);
    ScopeExit savedGoes([&] { remove(saved.path); });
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
        savedGoes.dismiss();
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

}  // namespace duetwave
