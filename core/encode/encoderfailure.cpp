#include "core/encode/encoderfailure.h"

#include <cerrno>

#include "core/floor/failure.h"
#include "core/floor/systemerror.h"
#include "core/pipeline/stage.h"

namespace duetwave {
namespace {

// Why the encoder could not write its output, from the error itself: the
// signal a failed write raises (a pipe without a reader, a file past the size
// limit), or, when it gave up on its own, the same write tried here. 0 when
// writing was not what failed.
int writeErrorOf(const ShellResult& result, ReplacementFile* output) {
    switch (result.status) {
        case ShellResult::Status::Crashed:
            return writeErrorOfCrash(result.exitCode);
        case ShellResult::Status::Finished: {
            // Only what refuses a write: a file that went missing, say, leaves
            // the encoder's own words the better ones.
            const int error = output != nullptr ? output->writeError() : 0;
            for (const int refusal :
                 {ENOSPC, syserr::kQuotaExceeded, EROFS, EACCES, EPERM, EIO, EFBIG}) {
                if (error == refusal) return error;
            }
            return 0;
        }
        case ShellResult::Status::StartFailed:
        case ShellResult::Status::Cancelled:
            return 0;
    }
    return 0;
}

}  // namespace

void takeEncoderResult(const ShellResult& result, const QString& outputPath,
                       ReplacementFile* output) {
    if (result.status == ShellResult::Status::Cancelled) throw StopRequested{};
    if (result.succeeded()) return;
    if (const int error = writeErrorOf(result, output); error != 0) {
        FailureReport report = fileFailure(error, outputPath).report();
        report.kind = FailureReport::Kind::OutputNotWritten;
        throw RuntimeFailure(report);
    }
    FailureReport report;
    report.kind = FailureReport::Kind::EncoderFailed;
    report.number = result.status == ShellResult::Status::StartFailed
                        ? result.exitCode - errnum::kStartFailureBase
                        : errnum::kPathFileAccessError;
    report.description = encoderFailureMessage(result);
    report.reason = report.description;
    // A missing encoder is about the encoder, not the output.
    report.path =
        result.status == ShellResult::Status::StartFailed ? QStringLiteral("lame") : outputPath;
    throw RuntimeFailure(report);
}

QString encoderFailureMessage(const ShellResult& result) {
    if (result.status == ShellResult::Status::StartFailed) {
        return missingEncoderMessage();
    }
    QString text =
        result.status == ShellResult::Status::Crashed
            ? QStringLiteral("The MP3 encoder failed: it stopped unexpectedly.")
            : QStringLiteral("The MP3 encoder failed with exit code %1.").arg(result.exitCode);
    const QString lastLine = result.errorTail.trimmed().section(QLatin1Char('\n'), -1).trimmed();
    if (!lastLine.isEmpty()) {
        text += QStringLiteral("\r\n") + lastLine;
    }
    return text + QStringLiteral("\r\rThe new MP3 file was not saved.");
}

}  // namespace duetwave
