#include "core/stream/streamedmix.h"

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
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
#include "core/pipeline/readaheadstream.h"
#include "core/stream/segmentedencode.h"
#include "core/stream/segmentplan.h"
#include "core/stream/segmentrun.h"

namespace duetwave {
namespace {

// The frames done of all there are, as a fraction; nothing when unknown.
void reportFraction(ProgressSink* progress, Stage stage, std::int64_t done, std::int64_t total) {
    if (progress != nullptr && total > 0) {
        progress->stageFraction(
            stage, std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
    }
}

// How far ahead of the mix each input is read where it has a thread of its own.
constexpr std::size_t kInputBlocksAhead = 4;

// One whole mix: both inputs decoded, brought to one format, placed in time
// and mixed. A segmented encode opens one for each segment, which passes over
// what lies before its segment; each counts what saturation cost it, in what
// it mixed, into clipping.
class MixSource final : public PcmStream {
  public:
    static std::unique_ptr<MixSource> open(const MixRequest& request, const StageContext& context,
                                           bool tellProgress, MixClipping* clipping) {
        auto source = std::unique_ptr<MixSource>(new MixSource(request, clipping));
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
        source->firstPlaced_ = first;
        source->secondPlaced_ = second;
        source->mixed_.emplace(*first, *second, source->levels_, source->length_, clipping);
        return source;
    }

    // From here on each input is made on a thread of its own beside the mix:
    // for the reader of the whole mix beside the segments, which must keep up
    // with every encoder at once. Only before anything has been read.
    void readInputsAhead() {
        firstAhead_.emplace(*firstPlaced_, kStreamBlockFrames, kInputBlocksAhead);
        secondAhead_.emplace(*secondPlaced_, kStreamBlockFrames, kInputBlocksAhead);
        mixed_.emplace(*firstAhead_, *secondAhead_, levels_, length_, clipping_);
    }

    PcmFormat format() const override { return mixed_->format(); }
    std::int64_t totalFrames() const override { return mixed_->totalFrames(); }
    std::size_t read(std::int16_t* interleaved, std::size_t maxFrames) override {
        return mixed_->read(interleaved, maxFrames);
    }
    std::int64_t skip(std::int64_t frameCount) override { return mixed_->skip(frameCount); }

  private:
    MixSource(const MixRequest& request, MixClipping* clipping)
        : levels_(request.levels), length_(request.length), clipping_(clipping) {}

    MixLevels levels_;
    MixLength length_;
    MixClipping* clipping_;
    std::unique_ptr<DecodedInput> first_;
    std::unique_ptr<DecodedInput> second_;
    std::optional<ConvertedStream> firstConverted_;
    std::optional<ConvertedStream> secondConverted_;
    std::optional<DelayedStream> firstDelayed_;
    std::optional<DelayedStream> secondDelayed_;
    PcmStream* firstPlaced_ = nullptr;  // each input in the mix's format and time
    PcmStream* secondPlaced_ = nullptr;
    // Gone before what they read, which only their threads touch meanwhile.
    std::optional<ReadAheadStream> firstAhead_;
    std::optional<ReadAheadStream> secondAhead_;
    std::optional<MixedStream> mixed_;
};

// Where the mix goes, and the name its failures give it.
struct MixOutput {
    QString name;
    bool toStream = false;
    // A pipe or a device, held open until the encoder has ended: opened only
    // while a reader is there (a pipe without one fails at once, as the file
    // layer's opening of it does), then written as any file. None for
    // standard output, which is the encoder's own.
    UniqueFd stream;
    std::unique_ptr<ReplacementFile> replacement;  // a file, until it takes its place
};

MixOutput openOutput(const QString& outputPath) {
    MixOutput output;
    const bool toStandardOutput = outputPath == QLatin1String("-");
    output.name = toStandardOutput ? QStringLiteral("standard output") : outputPath;
    output.toStream = toStandardOutput || isStreamOutput(outputPath);
    if (output.toStream && !toStandardOutput) output.stream = openStreamForAppending(outputPath);
    return output;
}

// The whole mix into one lame, its bytes as they come.
void encodeOnOne(PcmStream& source, const MixRequest& request, const StageContext& context,
                 MixOutput& output) {
    EncoderOutput encoderOutput;
    encoderOutput.streamDescriptor = output.stream.get();
    if (!output.toStream) {
        output.replacement =
            context.files.replace(request.outputPath, FileLayer::Writer::AnotherProgram);
        encoderOutput.filePath = output.replacement->writePath();
    }
    const std::int64_t totalFrames = source.totalFrames();
    context.begins(Stage::Encoding);
    const ShellResult encoded = EncodeStream(
        source, encoderOutput, context.programFolder, context.cancel,
        [&](std::int64_t framesDone) {
            reportFraction(context.progress, Stage::Encoding, framesDone, totalFrames);
        },
        request.encoder);
    takeEncoderResult(encoded, output.name, output.replacement.get());
}

// The mix in segments, one lame each, into a file. False where the folder
// for the segments failed them before anything was decided: one encoder
// does the mix instead.
bool encodeInSegments(SegmentSources sources, const std::vector<std::int64_t>& starts,
                      const QString& encoder, const MixRequest& request,
                      const StageContext& context, MixOutput& output) {
    // The segments' MP3 waits in a folder of this run's own.
    QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("duetwave-XXXXXX")));
    if (!work.isValid()) return false;
    Mp3Destination destination;
    std::int64_t written = 0;
    output.replacement = context.files.replace(request.outputPath, FileLayer::Writer::ThisProgram);
    OpenFile* file = &output.replacement->file();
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
    const int samplesPerFrame =
        mp3::samplesPerFrame(mp3::mpegVersionForRate(sources.whole->format().sampleRateHz));
    const std::int64_t expected =
        sources.whole->totalFrames() +
        static_cast<std::int64_t>(starts.size() - 1) * 60 * samplesPerFrame;
    context.begins(Stage::Encoding);
    try {
        const ShellResult encoded = EncodeSegmented(
            context.files, std::move(sources), plan, encoder, work.path(), destination,
            context.cancel,
            [&](std::int64_t framesDone) {
                reportFraction(context.progress, Stage::Encoding, framesDone, expected);
            },
            request.outcome);
        takeEncoderResult(encoded, output.name, output.replacement.get());
    } catch (const SegmentFolderFault&) {
        // What was written goes with the file it was written to.
        output.replacement.reset();
        return false;
    }
    return true;
}

}  // namespace

StageResult mixStreamed(const MixRequest& request, const StageContext& context) {
    StageResult result = runStage(context.cancel, [&] {
        // The first source reads the mix from its start to its end, for one
        // encoder or beside the segments for their gain: it counts all that
        // clipped.
        std::deque<MixClipping> clipped(1);
        std::unique_ptr<MixSource> first = MixSource::open(request, context, true, &clipped.back());
        const QString encoder = findEncoder(context.programFolder);
        MixOutput output = openOutput(request.outputPath);
        // Another bit rate, or VBR, changes how lame's frames fall: one encoder.
        // A stream has one too, so that its reader gets the first bytes at
        // once and a reader that quits is noticed at once.
        const int jobs = request.encoder.isLamesDefault() && !output.toStream ? request.jobs : 1;
        const std::vector<std::int64_t> starts =
            planSegmentStarts(jobs, *first, request.tuning.limits, encoder, context.cancel);

        bool encoded = false;
        if (starts.size() > 1) {
            SegmentSources sources;
            first->readInputsAhead();
            sources.whole = std::move(first);
            for (std::size_t k = 0; k < starts.size(); ++k) {
                sources.segments.push_back(
                    MixSource::open(request, context, false, &clipped.emplace_back()));
            }
            encoded =
                encodeInSegments(std::move(sources), starts, encoder, request, context, output);
            // A mix that one encoder can do does not fail for want of room
            // for segments: it is done again from its start, on one.
            if (!encoded) {
                clipped.clear();
                clipped.emplace_back();
                first = MixSource::open(request, context, false, &clipped.back());
            }
        }
        if (!encoded) encodeOnOne(*first, request, context, output);
        if (output.replacement) output.replacement->commit();
        if (request.clipping != nullptr) {
            for (const MixClipping& count : clipped) request.clipping->takeLarger(count);
        }
    });
    return result;
}

}  // namespace duetwave
