#include "core/stream/streamedmix.h"

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>

#include "core/decoders/decodedinput.h"
#include "core/encode/encoderfailure.h"
#include "core/encode/lame.h"
#include "core/files/outputcheck.h"
#include "core/floor/descriptors.h"
#include "core/floor/failure.h"
#include "core/floor/uniquefd.h"
#include "core/match/formatconverter.h"
#include "core/mix/delayedstream.h"
#include "core/mix/mixedstream.h"
#include "core/mp3/mp3frame.h"
#include "core/stream/segmentedencode.h"
#include "core/stream/segmentplan.h"

namespace duetwave {
namespace {

// The frames done of all there are, as a fraction; nothing when unknown.
void reportFraction(ProgressSink* progress, Stage stage, std::int64_t done, std::int64_t total) {
    if (progress != nullptr && total > 0) {
        progress->stageFraction(
            stage, std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
    }
}

// One whole mix from its first sample: both inputs decoded, brought to one
// format, placed in time and mixed. A segmented encode opens one for each
// segment; each counts what saturation cost it into clipping.
class MixSource final : public PcmStream {
  public:
    static std::unique_ptr<MixSource> open(const MixRequest& request, const StageContext& context,
                                           bool tellProgress, MixClipping* clipping) {
        auto source = std::unique_ptr<MixSource>(new MixSource);
        if (tellProgress) context.begins(Stage::Decoding, request.firstPath);
        source->first_ =
            DecodedInput::open(context.files, request.firstPath, request.skippedDamage);
        if (tellProgress) context.begins(Stage::Decoding, request.secondPath);
        source->second_ =
            DecodedInput::open(context.files, request.secondPath, request.skippedDamage);
        const PcmFormat target = commonFormat(source->first_->format(), source->second_->format());
        PcmStream* first = source->first_.get();
        PcmStream* second = source->second_.get();
        if (first->format() != target) {
            first = &source->firstConverted_.emplace(*first, target, request.firstPath);
        }
        if (second->format() != target) {
            second = &source->secondConverted_.emplace(*second, target, request.secondPath);
        }
        if (request.secondDelaySeconds < 0) {
            first = &source->firstDelayed_.emplace(
                *first, framesOf(-request.secondDelaySeconds, target.sampleRateHz));
        } else if (request.secondDelaySeconds > 0) {
            second = &source->secondDelayed_.emplace(
                *second, framesOf(request.secondDelaySeconds, target.sampleRateHz));
        }
        source->mixed_.emplace(*first, *second, request.levels, request.length, clipping);
        return source;
    }

    PcmFormat format() const override { return mixed_->format(); }
    std::int64_t totalFrames() const override { return mixed_->totalFrames(); }
    std::size_t read(std::int16_t* interleaved, std::size_t maxFrames) override {
        return mixed_->read(interleaved, maxFrames);
    }

  private:
    MixSource() = default;

    std::unique_ptr<DecodedInput> first_;
    std::unique_ptr<DecodedInput> second_;
    std::optional<ConvertedStream> firstConverted_;
    std::optional<ConvertedStream> secondConverted_;
    std::optional<DelayedStream> firstDelayed_;
    std::optional<DelayedStream> secondDelayed_;
    std::optional<MixedStream> mixed_;
};

}  // namespace

StageResult mixStreamed(const MixRequest& request, const StageContext& context) {
    StageResult result = runStage(context.cancel, [&] {
        // Each source reads the mix from its start as far as its segment
        // needs; the one that read it all counted all that clipped.
        std::deque<MixClipping> clipped(1);
        std::vector<std::unique_ptr<PcmStream>> sources;
        sources.push_back(MixSource::open(request, context, true, &clipped.back()));
        const std::int64_t totalFrames = sources.front()->totalFrames();
        const QString encoder = findEncoder(context.programFolder);
        const bool toStandardOutput = request.outputPath == QLatin1String("-");
        const QString outputName =
            toStandardOutput ? QStringLiteral("standard output") : request.outputPath;
        const bool toStream = toStandardOutput || isStreamOutput(request.outputPath);
        // Another bit rate, or VBR, changes how lame's frames fall: one encoder.
        // A stream has one too, so that its reader gets the first bytes at
        // once and a reader that quits is noticed at once.
        const int jobs = request.encoder.isLamesDefault() && !toStream ? request.jobs : 1;
        const std::vector<std::int64_t> starts = planSegmentStarts(
            jobs, *sources.front(), request.tuning.limits, encoder, context.cancel);

        std::unique_ptr<ReplacementFile> replacement;
        UniqueFd stream;
        // Held open until the encoder has ended: opened only while a reader is
        // there (a pipe without one fails at once, as the file layer's opening
        // of it does), then written as any file.
        if (toStream && !toStandardOutput) stream = openStreamForAppending(request.outputPath);

        if (starts.size() == 1) {
            EncoderOutput output;
            output.streamDescriptor = stream.get();
            if (!toStream) {
                replacement =
                    context.files.replace(request.outputPath, FileLayer::Writer::AnotherProgram);
                output.filePath = replacement->writePath();
            }
            context.begins(Stage::Encoding);
            const ShellResult encoded = EncodeStream(
                *sources.front(), output, context.programFolder, context.cancel,
                [&](std::int64_t framesDone) {
                    reportFraction(context.progress, Stage::Encoding, framesDone, totalFrames);
                },
                request.encoder);
            takeEncoderResult(encoded, outputName, replacement.get());
        } else {
            for (std::size_t k = 1; k < starts.size(); ++k) {
                sources.push_back(
                    MixSource::open(request, context, false, &clipped.emplace_back()));
            }
            // The segments' MP3 waits in a folder of this run's own.
            QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("duetwave-XXXXXX")));
            if (!work.isValid()) throw fileFailure(EACCES, QDir::tempPath());
            Mp3Destination destination;
            std::int64_t written = 0;
            replacement = context.files.replace(request.outputPath, FileLayer::Writer::ThisProgram);
            OpenFile* file = &replacement->file();
            destination.write = [file, &written](std::span<const std::uint8_t> bytes) {
                file->writeAt(written, bytes);
                written += static_cast<std::int64_t>(bytes.size());
            };
            destination.rewriteFirstFrame = [file](std::span<const std::uint8_t> bytes) {
                file->writeAt(0, bytes);
            };
            SegmentedEncoding plan;
            plan.segmentStarts = starts;
            plan.overlapFrames = request.tuning.overlapFrames;
            plan.agreeingFrames = request.tuning.agreeingFrames;
            // Each join has the later encoder start early, by the frames it takes to agree.
            const int samplesPerFrame = mp3::samplesPerFrame(
                mp3::mpegVersionForRate(sources.front()->format().sampleRateHz));
            const std::int64_t expected =
                totalFrames + static_cast<std::int64_t>(starts.size() - 1) * 60 * samplesPerFrame;
            context.begins(Stage::Encoding);
            const ShellResult encoded = EncodeSegmented(
                std::move(sources), plan, encoder, work.path(), destination, context.cancel,
                [&](std::int64_t framesDone) {
                    reportFraction(context.progress, Stage::Encoding, framesDone, expected);
                },
                request.outcome);
            takeEncoderResult(encoded, outputName, replacement.get());
        }
        if (replacement) replacement->commit();
        if (request.clipping != nullptr) {
            for (const MixClipping& count : clipped) request.clipping->takeLarger(count);
        }
    });
    return result;
}

}  // namespace duetwave
