/*
 * Runs the encode stage: the output is opened as a replacement that another program writes, lame
 * encodes the WAV into its write path while its frame count goes to the progress sink, and only a
 * result that takeEncoderResult accepts is committed into place.
 */
#include "core/encode/encodestage.h"

#include "core/encode/encoderfailure.h"

namespace duetwave {

StageResult encodeStage(const QString& wavePath, const QString& outputPath,
                        std::unique_ptr<ReplacementFile>& pendingOutput,
                        const StageContext& context, const EncoderSettings& settings) {
    context.begins(Stage::Encoding);
    return runStage(context.cancel, [&] {
        pendingOutput = context.files.replace(outputPath, FileLayer::Writer::AnotherProgram);
        ReplacementFile& output = *pendingOutput;
        EncoderProgress frames;
        if (context.progress != nullptr) {
            frames = [&context](std::int64_t done, std::int64_t total) {
                context.progress->encoderFrames(done, total);
            };
        }
        const ShellResult result = EncodeToMp3(wavePath, output.writePath(), context.programFolder,
                                               context.pump, context.cancel, frames, settings);
        takeEncoderResult(result, outputPath, &output);
        // A mix complete and in its place is done, even if a stop came as it finished.
        output.commit();
        // Once committed, nothing is left to drop. If anything above throws, pendingOutput still
        // holds the uncommitted replacement, and destroying it removes the unfinished file.
        pendingOutput.reset();
    });
}

}  // namespace duetwave
