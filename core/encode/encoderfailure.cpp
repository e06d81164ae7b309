#include "core/encode/encoderfailure.h"

#include "core/floor/failure.h"
#include "core/pipeline/stage.h"

namespace duetwave {

void takeEncoderResult(const ShellResult& result, const QString& outputPath) {
    if (result.status == ShellResult::Status::Cancelled) throw StopRequested{};
    if (result.succeeded()) return;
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
        return QStringLiteral(
            "The MP3 encoder (lame) was not found. Please install it (for example with "
            "\"sudo apt install lame\") and start the mix again.");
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
