#include "core/stream/streamedmix.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "core/decoders/decodedinput.h"
#include "core/encode/encoderfailure.h"
#include "core/encode/lame.h"
#include "core/files/outputcheck.h"
#include "core/floor/failure.h"
#include "core/floor/uniquefd.h"
#include "core/match/formatconverter.h"
#include "core/mix/mixedstream.h"

namespace duetwave {
namespace {

// The frames done of all there are, as a fraction; nothing when unknown.
void reportFraction(ProgressSink* progress, Stage stage, std::int64_t done, std::int64_t total) {
    if (progress != nullptr && total > 0) {
        progress->stageFraction(
            stage, std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
    }
}

// A pipe or device to write, held open until the encoder has ended: opened
// only while a reader is there (a pipe without one fails at once, as the file
// layer's opening of it does), then written as any file.
UniqueFd openStream(const QString& streamPath) {
    UniqueFd fd(::open(QFile::encodeName(streamPath).constData(),
                       O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throw fileFailure(errno, streamPath);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw fileFailure(errno, streamPath);
    }
    return fd;
}

}  // namespace

StageResult mixStreamed(const MixRequest& request, const StageContext& context) {
    StageResult result = runStage(context.cancel, [&] {
        context.begins(Stage::Decoding, request.firstPath);
        const auto first = DecodedInput::open(context.files, request.firstPath);
        context.begins(Stage::Decoding, request.secondPath);
        const auto second = DecodedInput::open(context.files, request.secondPath);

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
        MixedStream mixed(*firstStream, *secondStream);

        EncoderOutput output;
        std::unique_ptr<ReplacementFile> replacement;
        UniqueFd stream;
        if (request.outputPath == QLatin1String("-")) {
            // The encoder's standard output is ours.
        } else if (isStreamOutput(request.outputPath)) {
            stream = openStream(request.outputPath);
            output.streamDescriptor = stream.get();
        } else {
            replacement =
                context.files.replace(request.outputPath, FileLayer::Writer::AnotherProgram);
            output.filePath = replacement->writePath();
        }

        context.begins(Stage::Encoding);
        const std::int64_t totalFrames = mixed.totalFrames();
        const ShellResult encoded = EncodeStream(
            mixed, output, context.programFolder, context.cancel, [&](std::int64_t framesDone) {
                reportFraction(context.progress, Stage::Encoding, framesDone, totalFrames);
            });
        takeEncoderResult(encoded,
                          request.outputPath == QLatin1String("-")
                              ? QStringLiteral("standard output")
                              : request.outputPath,
                          replacement.get());
        if (replacement) replacement->commit();
    });
    return result;
}

}  // namespace duetwave
