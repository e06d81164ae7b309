// The file layer's replacing of a file on Windows: where the new content can
// go, and how its file is made.
#include <windows.h>

#include <aclapi.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include "core/files/nativefile.h"
#include "core/files/localfiles.h"
#include "core/floor/failure.h"
#include "core/floor/windowsfailure.h"
#include "core/floor/windowspaths.h"

namespace duetwave {

using namespace localfiles;

namespace {

// Room left in a file name for the dots, the six letters and the tag of a
// temporary name.
constexpr qsizetype kMaxTemporaryBaseChars = 255 - 16;
constexpr int kTemporaryNameTries = 100;

// A link at the end of the path is followed to the file it names, so that a
// replacement takes the file's place and the link stays a link.
QString resolveLinks(const QString& path) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const DWORD attributes = ::GetFileAttributesW(widePath(absolute).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return absolute;
    }
    const UniqueHandle file(::CreateFileW(widePath(absolute).c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
    if (!file.valid()) return absolute;
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            file.get(), name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
        if (length == 0) return absolute;
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(length);
    }
    // The system's answer is marked as a long path: the program's paths are not.
    return windowspaths::unmarked(QString::fromStdWString(name));
}

// 0 when an existing file may be written, else why not. Opening it for
// writing, without cutting it, asks exactly that.
DWORD writeRefusal(const QString& path) {
    const UniqueHandle file(::CreateFileW(widePath(path).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() ? 0 : ::GetLastError();
}

// A file or folder that may not be written: read-only by its disk, or by its
// rights or attributes.
ReplacementPlan::Problem notWritable(DWORD refusal, ReplacementPlan::Problem byPermissions) {
    return refusal == ERROR_WRITE_PROTECT ? ReplacementPlan::Problem::ReadOnly : byPermissions;
}

// Whether the disk of folder has room for sizeBytes more. Where that cannot be
// told, writing there will tell.
bool hasRoomFor(const QString& folder, std::int64_t sizeBytes) {
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(widePath(folder).c_str(), &available, nullptr, nullptr)) return true;
    return available.QuadPart >= static_cast<unsigned long long>(sizeBytes);
}

QString randomLetters() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString letters;
    for (int k = 0; k < 6; ++k) {
        letters += QLatin1Char(
            kLetters[QRandomGenerator::system()->bounded(static_cast<int>(sizeof kLetters - 1))]);
    }
    return letters;
}

// Makes a new temporary file in folder, as makeTemporaryFile() says; 0, or
// Windows' reason why not.
DWORD tryTemporaryFile(const QString& folder, const QString& standsFor, const QByteArray& tag,
                       TemporaryFile& made) {
    const QString base = QFileInfo(standsFor).fileName().left(kMaxTemporaryBaseChars);
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        const QString path = folder + QStringLiteral("/.") + base + QString::fromLatin1(tag) +
                             QLatin1Char('.') + randomLetters();
        UniqueHandle file(::CreateFileW(widePath(path).c_str(),
                                        GENERIC_READ | GENERIC_WRITE | WRITE_DAC,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid()) {
            made = {std::move(file), path};
            return 0;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return error;
    }
    return ERROR_FILE_EXISTS;
}

// 0 when new files may be made in folder, else why not. Whether the folder's
// rights allow it is told by making one, and removing it again.
DWORD newFileRefusal(const QString& folder) {
    TemporaryFile probe;
    const DWORD refusal =
        tryTemporaryFile(folder, QStringLiteral("duetwave"), QByteArrayLiteral(".probe"), probe);
    if (refusal == 0) {
        probe.file.reset();
        ::DeleteFileW(widePath(probe.path).c_str());
    }
    return refusal;
}

}  // namespace

namespace localfiles {

// Not given the hidden attribute: it would stay with the file renamed over
// the target. WRITE_DAC lets takeOnPermissions() hand it the target's rights.
TemporaryFile makeTemporaryFile(const QString& folder, const QString& standsFor,
                                const QByteArray& tag, const QString& failurePath) {
    TemporaryFile made;
    if (const DWORD error = tryTemporaryFile(folder, standsFor, tag, made); error != 0) {
        throw windowsFailure(error, failurePath);
    }
    return made;
}

// The target's access rights, its own and whether it takes its folder's.
// Where they cannot be read or given, the new file keeps its folder's, which
// is no reason to fail.
void takeOnPermissions(const UniqueHandle& file, const QString& targetPath) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring target = widePath(targetPath);
    if (::GetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool protectedDacl = ::GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                               (control & SE_DACL_PROTECTED) != 0;
    ::SetSecurityInfo(
        file.get(), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | (protectedDacl ? PROTECTED_DACL_SECURITY_INFORMATION
                                                   : UNPROTECTED_DACL_SECURITY_INFORMATION),
        nullptr, nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
}

}  // namespace localfiles

ReplacementPlan LocalFiles::planReplacement(const QString& targetPath) {
    ReplacementPlan plan;
    if (targetPath.isEmpty() || targetPath.contains(QChar(0))) throw badFileName(targetPath);
    // A device or a pipe is written as it is; it is never renamed over.
    if (windowspaths::isDeviceName(targetPath)) {
        plan.targetPath = targetPath;
        plan.way = ReplacementPlan::Way::Direct;
        return plan;
    }
    plan.targetPath = resolveLinks(targetPath);
    const QString folder = QFileInfo(plan.targetPath).absolutePath();
    const auto problem = [&](ReplacementPlan::Problem kind, const QString& path) {
        plan.problem = kind;
        plan.problemPath = path;
        return plan;
    };

    const PathKind kind = pathKind(plan.targetPath);
    const bool exists = kind != PathKind::Nothing;
    if (kind == PathKind::Folder) {
        return problem(ReplacementPlan::Problem::IsFolder, plan.targetPath);
    }
    if (pathKind(folder) != PathKind::Folder) {
        return problem(ReplacementPlan::Problem::NoFolder, folder);
    }
    if (const DWORD refusal = exists ? writeRefusal(plan.targetPath) : 0; refusal != 0) {
        return problem(notWritable(refusal, ReplacementPlan::Problem::FileNotWritable),
                       plan.targetPath);
    }
    const DWORD folderRefusal = newFileRefusal(folder);
    if (folderRefusal == 0) return plan;
    if (!exists) {
        return problem(notWritable(folderRefusal, ReplacementPlan::Problem::FolderNotWritable),
                       folder);
    }
    // A file that may be written in a folder that takes no new one: the new
    // content waits in the temporary folder, and is copied over it.
    plan.way = ReplacementPlan::Way::CopyOver;
    plan.asideFolder = QDir::tempPath();
    if (!hasRoomFor(plan.asideFolder, identify(plan.targetPath).sizeBytes)) {
        return problem(ReplacementPlan::Problem::NoRoomToKeepOld, plan.asideFolder);
    }
    return plan;
}

}  // namespace duetwave
