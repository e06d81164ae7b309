#include "core/stream/segmentedencode.h"

#include <chrono>
#include <thread>

#include "core/floor/failure.h"
#include "core/mp3/segmentjudge.h"
#include "core/mp3/segmentstitch.h"
#include "core/mp3/titlegain.h"
#include "core/stream/segmentrun.h"
#include "core/stream/stillness.h"

namespace duetwave {
namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(10);
// Nothing at all happening for this long: an encoder stopped writing. Its
// folder is looked at first (lame, writing each frame as made, goes on when
// its writes fail), and a while later it is taken for an encoder that hangs.
constexpr auto kStillBeforeCheck = std::chrono::seconds(1);
constexpr auto kStillBeforeGivingUp = std::chrono::seconds(2);
// Looks this far apart, where one comes every kWatchInterval, mean that
// this process was not running meanwhile (stopped with Ctrl+Z, say): the
// rest of such a gap is nobody's stillness.
constexpr auto kLongestWatchGap = std::chrono::milliseconds(250);
// lame -h picks at most 128 kbit/s at the rates it keeps, where it scales
// what it analyses for the ReplayGain as at any rate up to 160.
constexpr int kLameHighestDefaultKbps = 128;
// Enough of a file's start to hold lame's tag frame.
constexpr std::size_t kTagHeadBytes = 4096;

// Notices a run where nothing happens any more, or an encoder that reads on
// without writing.
class StillWatch {
  public:
    // The result to end the mix with once it has been still too long; a
    // fault of the segments' folder throws.
    std::optional<ShellResult> look(SegmentRun& run) {
        const auto now = std::chrono::steady_clock::now();
        if (run.writingLags() && now - lastLagCheck_ >= kStillBeforeCheck) {
            run.checkFolder();
            lastLagCheck_ = now;
        }
        switch (stillness_.look(run.workDone(), now)) {
            case Stillness::Verdict::Fine:
                return std::nullopt;
            case Stillness::Verdict::LookAtFolder:
                run.checkFolder();
                return std::nullopt;
            case Stillness::Verdict::Stopped:
                return stoppedWriting();
        }
        return std::nullopt;
    }

  private:
    Stillness stillness_{kStillBeforeCheck, kStillBeforeGivingUp, kLongestWatchGap};
    std::chrono::steady_clock::time_point lastLagCheck_;
};

// Runs the encoders until every one has ended, doing what the judge decides
// as their frames come. The result to end the mix with, if it ends early.
std::optional<ShellResult> runToTheJoins(SegmentRun& run, mp3::SegmentJudge& judge,
                                         CancelToken* cancel,
                                         const std::function<void(std::int64_t)>& progress) {
    StillWatch still;
    for (;;) {
        if (cancel != nullptr && cancel->cancelled()) return ShellResult::cancelled();
        if (auto failed = run.look(judge.kept())) return failed;
        const mp3::JoinDecisions decisions = judge.judge(run.states());
        for (const std::size_t segment : decisions.finished) run.end(segment);
        for (const std::size_t segment : decisions.released) run.release(segment);
        if (decisions.droppedFrom) {
            for (std::size_t k = *decisions.droppedFrom; k < run.count(); ++k) run.end(k);
        }
        if (progress) progress(run.framesHandedOver());
        if (!run.running()) return std::nullopt;
        if (auto stuck = still.look(run)) return stuck;
        std::this_thread::sleep_for(kWatchInterval);
    }
}

// The first bytes of a file that lame wrote.
std::vector<std::uint8_t> headOf(FileLayer& files, const QString& path) {
    return inSegmentFolder([&] {
        std::vector<std::uint8_t> head(kTagHeadBytes);
        const auto file = files.openForReading(path);
        head.resize(static_cast<std::size_t>(file->readAt(0, head)));
        return head;
    });
}

// Reads a segment's file from its start on.
mp3::ReadOn readerOf(FileLayer& files, const QString& path) {
    std::shared_ptr<OpenFile> file = inSegmentFolder([&] { return files.openForReading(path); });
    return [file, at = std::int64_t{0}](std::span<std::uint8_t> into) mutable {
        const std::int64_t got = inSegmentFolder([&] { return file->readAt(at, into); });
        at += got;
        return static_cast<std::size_t>(got);
    };
}

}  // namespace

ShellResult EncodeSegmented(FileLayer& files, SegmentSources sources, const SegmentedEncoding& plan,
                            const QString& encoder, const QString& workFolder,
                            const Mp3Destination& destination, CancelToken* cancel,
                            const std::function<void(std::int64_t framesDone)>& progress,
                            SegmentedOutcome* outcome) {
    const PcmFormat format = sources.whole->format();
    mp3::SegmentJudge judge(plan.segmentStarts, plan.overlapFrames, plan.agreeingFrames);
    // A stream gets no tag, as from lame writing to a pipe, and so no gain.
    const bool tagged = static_cast<bool>(destination.rewriteFirstFrame);
    std::unique_ptr<mp3::TitleGainAnalysis> gain;
    if (tagged) {
        gain = mp3::TitleGainAnalysis::create(format.sampleRateHz, format.channels,
                                              kLameHighestDefaultKbps);
    }
    // After the judge and the gain, which its threads use until it has ended them.
    SegmentRun run(files, std::move(sources.segments), std::move(sources.whole), plan.segmentStarts,
                   workFolder,
                   [&judge](std::size_t segment, const mp3::FrameInfo& frame,
                            std::span<const std::uint8_t> signature) {
                       judge.frame(segment, frame, signature);
                   });
    if (auto failed = run.start(encoder, gain.get(), plan.overlapFrames)) return *failed;
    if (auto ended = runToTheJoins(run, judge, cancel, progress)) return *ended;
    run.endAll();

    // The last segment's tag, which its lame wrote as it ended; its place is
    // held until the totals of the whole are known.
    const std::size_t kept = judge.kept();
    const std::vector<std::uint8_t> tagTemplate =
        tagged ? mp3::tagTemplateAt(headOf(files, run.mp3Path(kept - 1)))
               : std::vector<std::uint8_t>{};
    if (!tagTemplate.empty()) destination.write(std::vector<std::uint8_t>(tagTemplate.size(), 0));
    const std::vector<std::int64_t> cuts = judge.cuts();
    std::vector<mp3::StitchedSegment> pieces;
    for (std::size_t k = 0; k < kept; ++k) {
        pieces.push_back({judge.firstFrame(k), cuts[k], readerOf(files, run.mp3Path(k))});
    }
    std::optional<mp3::MusicTotals> totals = mp3::stitchSegments(pieces, destination.write);
    if (!totals) return unreadableStream();
    if (!tagTemplate.empty()) {
        if (gain) totals->radioGainTenthsDb = gain->finishTenthsDb();
        destination.rewriteFirstFrame(mp3::tagFor(tagTemplate, *totals));
    }
    if (outcome != nullptr) {
        outcome->segments = static_cast<int>(kept);
        outcome->cutsAfterStart = judge.cutsAfterStart();
        outcome->fallbacks = judge.fallbacks();
    }
    return ShellResult{};
}

}  // namespace duetwave
