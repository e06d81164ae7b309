/*
 * Carries one planned replacement from its open file to the target. file() and closeFile() serve
 * the writing, and commit() or commitOverOwnFile() put the content in place through putInPlace,
 * which marks it committed. The destructor removes the written file of any replacement left
 * uncommitted. The plan's way chooses between a rename, a copy over, or nothing at all for a
 * device or a pipe.
 */
#include "core/files/replacement.h"

#include <QFileInfo>

#include "core/files/filelayer.h"
#include "core/floor/failure.h"

namespace duetwave {

ReplacementFile::ReplacementFile(FileLayer& files, ReplacementPlan plan, QString writePath,
                                 std::unique_ptr<OpenFile> file, FileIdentity targetBefore)
    : files_(files),
      plan_(std::move(plan)),
      writePath_(std::move(writePath)),
      file_(std::move(file)),
      targetBefore_(targetBefore) {}

ReplacementFile::~ReplacementFile() {
    if (committed_) return;
    // Dropped first, so that the written file is closed before it is removed.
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
        // Moved out before close, so that file_ is empty even when close throws, and a later
        // file() throws rather than reusing it.
        const std::unique_ptr<OpenFile> file = std::move(file_);
        file->close();
    }
}

void ReplacementFile::commit() {
    // Only an existing target needs the flushes that keep a crash from losing it.
    putInPlace(targetBefore_.exists);
}

int ReplacementFile::writeError() {
    if (plan_.way == ReplacementPlan::Way::Direct) return 0;
    return files_.writeError(writePath_, plan_.targetPath);
}

void ReplacementFile::commitOverOwnFile() {
    closeFile();
    // The old intermediate file goes first, and the rename is done without flushes.
    if (plan_.way == ReplacementPlan::Way::Rename) files_.remove(plan_.targetPath);
    putInPlace(false);
}

void ReplacementFile::putInPlace(bool keepOnCrash) {
    closeFile();
    switch (plan_.way) {
        case ReplacementPlan::Way::Rename:
            // New bytes go to disk before the rename, and the folder is flushed after it, so that
            // the rename itself lasts.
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

}  // namespace duetwave
