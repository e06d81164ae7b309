/*
 * Runs each stage of a mix inside runStage with the cancel token, after first telling an optional
 * ProgressSink that the stage begins. The file-based path is decodeStage, matchFormatsStage,
 * mixStage and encodeStage, and the last of these holds the new output in a ReplacementFile until
 * the encoder succeeds and commit is called. mixStreamed instead opens both inputs as PCM streams
 * and converts either one to a common format where needed. It then mixes them and feeds the
 * encoder directly, writing to standard output, an open pipe or device, or a replacement file.
 * takeEncoderResult turns each encoder outcome into a return, a StopRequested or a RuntimeFailure,
 * and outputRefusal and isStreamOutput judge the output before any work starts.
 */
#include "core/stream/stages.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <memory>
#include <optional>

#include "core/decoders/decodedinput.h"
#include "core/floor/uniquefd.h"
#include "core/match/formatconverter.h"
#include "core/match/formatmatch.h"
#include "core/mix/mixedstream.h"
#include "core/mix/modwave.h"

namespace duetwave {
namespace {

// Throws what the encoder's end means for the stage: a stop, or a failure.
void takeEncoderResult(const ShellResult& result, const QString& outputPath) {
    // Cancellation is tested before succeeded(), so a cancelled encoder always ends the stage as a
    // stop and never as a failure.
    if (result.status == ShellResult::Status::Cancelled) throw StopRequested{};
    if (result.succeeded()) return;
    FailureReport report;
    report.kind = FailureReport::Kind::EncoderFailed;
    // For a start failure the number is the exit code taken relative to errnum::kStartFailureBase;
    // any other failure is reported as a path or file access error.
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

void tellBegins(ProgressSink* progress, Stage stage, const QString& inputPath = QString()) {
    if (progress != nullptr) progress->stageBegins(stage, inputPath);
}

// The frames done of all there are, as a fraction; nothing when unknown.
void reportFraction(ProgressSink* progress, Stage stage, std::int64_t done, std::int64_t total) {
    // A total of zero or less means the length is unknown, so nothing is reported; the cap keeps
    // an overshoot in range, e.g. 1100 done of 1000 reports 1.0.
    if (progress != nullptr && total > 0) {
        progress->stageFraction(
            stage, std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
    }
}

// A pipe or device to write, held open until the encoder has ended: opened
// only while a reader is there (a pipe without one fails at once, as the file
// layer's opening of it does), then written as any file.
UniqueFd openStream(const QString& streamPath) {
    // O_NONBLOCK makes opening a FIFO that has no reader fail at once (ENXIO under POSIX) instead
    // of blocking; any open error becomes a fileFailure for this path.
    UniqueFd fd(::open(QFile::encodeName(streamPath).constData(),
                       O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throw fileFailure(errno, streamPath);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Blocking mode is restored once the stream is open, so later writes wait for a slow reader
    // instead of failing with EAGAIN.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw fileFailure(errno, streamPath);
    }
    return fd;
}

}  // namespace

QString outputRefusal(FileLayer& files, const QString& outputPath, const QStringList& inputPaths,
                      const RefusalWords& words) {
    // A failed mix would destroy the input it was told to overwrite.
    if (isOneOf(files, outputPath, inputPaths)) {
        return QString::fromUtf8(words.isAnInput).arg(outputPath);
    }
    // Only reached when the output is not an input; the plan's problem picks the refusal text,
    // filled with plan.problemPath.
    const ReplacementPlan plan = files.planReplacement(outputPath);
    const auto say = [&plan](const char* text) {
        return QString::fromUtf8(text).arg(plan.problemPath);
    };
    switch (plan.problem) {
        case ReplacementPlan::Problem::None:
            return {};
        case ReplacementPlan::Problem::IsFolder:
            return say(words.isFolder);
        case ReplacementPlan::Problem::NoFolder:
            return say(words.noFolder);
        case ReplacementPlan::Problem::FolderNotWritable:
            return say(words.folderNotWritable);
        case ReplacementPlan::Problem::FileNotWritable:
            return say(words.fileNotWritable);
        case ReplacementPlan::Problem::NoRoomToKeepOld:
            // noRoom takes two arguments: the output being replaced (targetPath) and the place
            // lacking room (problemPath).
            return QString::fromUtf8(words.noRoom).arg(plan.targetPath, plan.problemPath);
    }
    // Reached only for a problem value outside the listed cases, which is treated as no refusal.
    return {};
}

bool isStreamOutput(const QString& outputPath) {
    if (outputPath == QLatin1String("-")) return true;
    const QFileInfo info(outputPath);
    // An existing path that is neither a regular file nor a folder, such as a FIFO or character
    // device, is a stream; a missing path gives false and is written as a new file.
    return info.exists() && !info.isFile() && !info.isDir();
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
    // Keeps only the encoder's last non-empty error line, e.g. errorTail "a\nb\n" trims to "a\nb"
    // and yields "b".
    const QString lastLine = result.errorTail.trimmed().section(QLatin1Char('\n'), -1).trimmed();
    if (!lastLine.isEmpty()) {
        text += QStringLiteral("\r\n") + lastLine;
    }
    return text + QStringLiteral("\r\rThe new MP3 file was not saved.");
}

StageResult decodeStage(WaveConverter& converter, const QString& inputPath, const QString& wavePath,
                        const CancelToken* cancel, ProgressSink* progress) {
    tellBegins(progress, Stage::Decoding, inputPath);
    // cancel is also handed to the converter, so a stop can take effect during the conversion and
    // not only around it.
    return runStage(cancel, [&] { converter.ConvertMp3ToWave(inputPath, wavePath, cancel); });
}

StageResult matchFormatsStage(const QString& firstWavePath, const QString& secondWavePath,
                              FileLayer& files, EventPump& pump, const CancelToken* cancel,
                              ProgressSink* progress) {
    tellBegins(progress, Stage::MatchingFormats);
    return runStage(cancel, [&] {
        matchWaveFormats(firstWavePath, secondWavePath, MatchContext{files, pump, cancel});
    });
}

StageResult mixStage(const QString& firstWavePath, const QString& secondWavePath,
                     const QString& mixedWavePath, ProgressDisplay& bar, FileLayer& files,
                     const CancelToken* cancel, ProgressSink* progress) {
    tellBegins(progress, Stage::Mixing);
    return runStage(cancel, [&] {
        modWave::MergeWave(firstWavePath, secondWavePath, mixedWavePath, bar, files, cancel);
    });
}

StageResult encodeStage(const QString& wavePath, const QString& outputPath,
                        std::unique_ptr<ReplacementFile>& pendingOutput,
                        const EncodeServices& services) {
    tellBegins(services.progress, Stage::Encoding);
    return runStage(services.cancel, [&] {
        // The replacement is stored in the caller's pendingOutput before encoding, so if anything
        // below throws, the caller still holds the uncommitted file and can drop it.
        pendingOutput = services.files.replace(outputPath, FileLayer::Writer::AnotherProgram);
        ReplacementFile& output = *pendingOutput;
        // Left empty when there is no sink, so the encoder gets no frame callback.
        EncoderProgress frames;
        if (services.progress != nullptr) {
            frames = [&services](std::int64_t done, std::int64_t total) {
                services.progress->encoderFrames(done, total);
            };
        }
        // The encoder writes to the replacement's writePath, not to outputPath; the output takes
        // its name only at commit.
        const ShellResult result = EncodeToMp3(wavePath, output.writePath(), services.programFolder,
                                               services.pump, services.cancel, frames);
        takeEncoderResult(result, outputPath);
        // A mix complete and in its place is done, even if a stop came as it finished.
        output.commit();
        // Cleared after commit so the caller no longer holds a file that has already taken its
        // place.
        pendingOutput.reset();
    });
}

StageResult mixStreamed(const MixRequest& request, const EncodeServices& services) {
    StageResult result = runStage(services.cancel, [&] {
        ProgressSink* progress = services.progress;
        tellBegins(progress, Stage::Decoding, request.firstPath);
        const auto first = DecodedInput::open(services.files, request.firstPath);
        tellBegins(progress, Stage::Decoding, request.secondPath);
        const auto second = DecodedInput::open(services.files, request.secondPath);

        // Only an input whose format differs from the common target gets a ConvertedStream, held
        // in an optional declared before mixed so it outlives the mixer reading it.
        const PcmFormat target = commonFormat(first->format(), second->format());
        std::optional<ConvertedStream> firstConverted;
        std::optional<ConvertedStream> secondConverted;
        PcmStream* firstStream = first.get();
        PcmStream* secondStream = second.get();
        if (first->format() != target) {
            firstStream = &firstConverted.emplace(*first, target, request.firstPath);
        }
        if (second->format() != target) {
            secondStream = &secondConverted.emplace(*second, target, request.secondPath);
        }
        // The mixer reads through the chosen pointers, each either the decoded input itself or its
        // converted wrapper.
        MixedStream mixed(*firstStream, *secondStream);

        EncoderOutput output;
        std::unique_ptr<ReplacementFile> replacement;
        // Declared at lambda scope so the pipe or device stays open until the encoder has ended
        // and its result has been taken.
        UniqueFd stream;
        // For "-" the EncoderOutput keeps its defaults, with neither a descriptor nor a file path.
        if (request.outputPath == QLatin1String("-")) {
            // The encoder's standard output is ours.
        } else if (isStreamOutput(request.outputPath)) {
            stream = openStream(request.outputPath);
            output.streamDescriptor = stream.get();
        } else {
            replacement =
                services.files.replace(request.outputPath, FileLayer::Writer::AnotherProgram);
            output.filePath = replacement->writePath();
        }

        tellBegins(progress, Stage::Encoding);
        // The total is read once before encoding; the progress callback measures frames done
        // against it.
        const std::int64_t totalFrames = mixed.totalFrames();
        const ShellResult encoded = EncodeStream(
            mixed, output, services.programFolder, services.cancel, [&](std::int64_t framesDone) {
                reportFraction(progress, Stage::Encoding, framesDone, totalFrames);
            });
        // Failures on standard output are named in words rather than as "-".
        takeEncoderResult(encoded, request.outputPath == QLatin1String("-")
                                       ? QStringLiteral("standard output")
                                       : request.outputPath);
        // Only the file case has a replacement, and it is committed only after takeEncoderResult
        // has returned, so a failed or cancelled encode leaves it uncommitted.
        if (replacement) replacement->commit();
    });
    return result;
}

}  // namespace duetwave
