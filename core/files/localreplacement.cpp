// The file layer's replacing of a file as it goes on every system: the new
// content made where the plan says, and written over a file that cannot be
// renamed over.
#include <QFileInfo>
#include <cerrno>
#include <exception>

#include "core/files/nativefile.h"
#include "core/files/localfiles.h"
#include "core/floor/failure.h"
#include "core/floor/scopeexit.h"

namespace duetwave {
namespace localfiles {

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

}  // namespace localfiles

using namespace localfiles;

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
    if (beside) takeOnPermissions(made.file, plan.targetPath);
    // Its failures name the file the user knows, not the temporary name.
    auto file = std::make_unique<LocalFile>(std::move(made.file), plan.targetPath);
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
            wrap(std::make_unique<LocalFile>(std::move(saved.file), savedCopyFolder), Use::Writing);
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
