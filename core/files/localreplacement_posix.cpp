// The file layer's replacing of a file on POSIX: where the new content can
// go, and how its file is made.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <vector>

#include "core/files/nativefile.h"
#include "core/files/localfiles.h"
#include "core/floor/failure.h"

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

}  // namespace

namespace localfiles {

// Hidden by its leading dot.
TemporaryFile makeTemporaryFile(const QString& folder, const QString& standsFor,
                                const QByteArray& tag, const QString& failurePath) {
    const QByteArray base =
        QFile::encodeName(QFileInfo(standsFor).fileName()).left(kMaxTemporaryBaseBytes);
    QByteArray name = encoded(folder) + "/." + base + tag + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw fileFailure(errno, failurePath);
    return {UniqueFd(fd), QFile::decodeName(name)};
}

void takeOnPermissions(const UniqueFd& file, const QString& targetPath) {
    const int fd = file.get();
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

}  // namespace localfiles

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

}  // namespace duetwave
