#include "core/stream/segmentedencode.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <limits>
#include <thread>

#include "core/encode/lame.h"
#include "core/files/wavelayout.h"
#include "core/floor/byteorder.h"
#include "core/floor/descriptors.h"
#include "core/floor/failure.h"
#include "core/floor/uniquefd.h"
#include "core/mp3/framestream.h"
#include "core/mp3/infotag.h"
#include "core/mp3/titlegain.h"

namespace duetwave {
namespace {

using mp3::FrameInfo;
using mp3::FrameStream;
using mp3::JoinWatch;

constexpr auto kWatchInterval = std::chrono::milliseconds(10);
// The frames an encoder still holds back when its input stops: its look-ahead
// and the bit reservoir's frames not yet complete.
constexpr std::int64_t kWithheldFrames = 16;
// lame -h picks at most 128 kbit/s at the rates it keeps, where it scales
// what it analyses for the ReplayGain as at any rate up to 160.
constexpr int kLameHighestDefaultKbps = 128;

// Hands one segment's encoder its samples: the whole mix from its first
// sample, in the blocks the single stream reads, the part before the segment
// passed over, so that every value is the one a single lame gets there.
class Feeder {
  public:
    Feeder(std::unique_ptr<PcmStream> source, std::int64_t startFrame, UniqueFd input)
        : source_(std::move(source)), startFrame_(startFrame), input_(std::move(input)) {}
    ~Feeder() { join(); }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    // The one feeder that sees every sample in order finds the gain.
    void analyseGain(mp3::TitleGainAnalysis* gain) { gain_ = gain; }
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // Hands over nothing from sample frame `frame` on until released: the
    // earlier of two encoders waits at the end of the overlap until the
    // later one's frames are there, so that whether they join depends on
    // their frames alone, never on which of them the machine ran faster.
    void holdAt(std::int64_t frame) { holdAt_ = frame; }
    void release() { holdAt_ = std::numeric_limits<std::int64_t>::max(); }
    // No more for the encoder; a feeder that finds the gain reads on.
    void stop() { stopped_ = true; }
    // No more at all: the mix is over.
    void abandon() {
        stopped_ = true;
        abandoned_ = true;
    }

    bool done() const { return done_.load(); }
    std::int64_t framesHandedOver() const { return handedOver_.load(); }
    // Whether the mix ended before this segment began.
    bool ranDry() const { return done() && !failure_ && handedOver_.load() == 0; }
    std::exception_ptr failure() const { return done() ? failure_ : nullptr; }

  private:
    void run() {
        try {
            feed();
        } catch (...) {
            failure_ = std::current_exception();
        }
        input_.reset();
        done_ = true;
    }

    void feed() {
        const PcmFormat format = source_->format();
        const auto channels = static_cast<std::size_t>(format.channels);
        constexpr int kBitsPerSample = 16;
        const auto header =
            makeWaveHeader(format.channels, format.sampleRateHz, kBitsPerSample, -1);
        // A write to an encoder that has gone fails: it ends the feeding.
        bool feeding = writeAll(input_.get(), header) == 0;
        std::vector<std::int16_t> block(kStreamBlockFrames * channels);
        std::vector<std::uint8_t> bytes(block.size() * 2);
        std::int64_t position = 0;
        while ((feeding || gain_ != nullptr) && !abandoned_.load()) {
            const std::size_t frames = source_->read(block.data(), kStreamBlockFrames);
            if (frames == 0) break;
            if (gain_ != nullptr) gain_->add(std::span(block.data(), frames * channels));
            const std::int64_t end = position + static_cast<std::int64_t>(frames);
            if (feeding && stopped_.load()) {
                feeding = false;
                input_.reset();
            }
            std::int64_t from = std::max(startFrame_, position);
            while (feeding && from < end) {
                const std::int64_t hold = holdAt_.load();
                if (from >= hold) {
                    waitWhileHeld(from);
                    if (stopped_.load() || abandoned_.load()) break;
                    continue;
                }
                const std::int64_t upTo = std::min(end, hold);
                const std::size_t values = static_cast<std::size_t>(upTo - from) * channels;
                const std::int16_t* first =
                    block.data() + static_cast<std::size_t>(from - position) * channels;
                for (std::size_t i = 0; i < values; ++i)
                    putLittleEndian16(bytes.data() + 2 * i, first[i]);
                feeding = writeAll(input_.get(), std::span(bytes.data(), values * 2)) == 0;
                handedOver_ += upTo - from;
                from = upTo;
            }
            position = end;
        }
    }

    void waitWhileHeld(std::int64_t frame) {
        while (frame >= holdAt_.load() && !stopped_.load() && !abandoned_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::unique_ptr<PcmStream> source_;
    std::int64_t startFrame_;
    UniqueFd input_;
    mp3::TitleGainAnalysis* gain_ = nullptr;
    std::atomic<std::int64_t> holdAt_{std::numeric_limits<std::int64_t>::max()};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> done_{false};
    std::atomic<std::int64_t> handedOver_{0};
    std::exception_ptr failure_;
    std::thread thread_;
};

// One segment: its encoder, and its MP3 read as the encoder writes it.
struct Segment {
    std::int64_t firstFrame = 0;
    QString mp3Path;
    UniqueFd mp3;
    std::unique_ptr<ChildRun> encoder;
    std::unique_ptr<Feeder> feeder;
    std::unique_ptr<FrameStream> frames;
    bool endedByUs = false;
    bool ended = false;  // its encoder has ended and all it wrote is read

    void end() {
        if (!encoder->ended()) {
            endedByUs = true;
            encoder->end();
        }
        feeder->stop();
    }
};

// Reads what is there now; false when the bytes are no MP3 stream of lame's.
bool readOn(Segment& segment, std::vector<std::uint8_t>& chunk) {
    for (;;) {
        const std::int64_t got = readSome(segment.mp3.get(), chunk);
        if (got < 0) throw fileFailure(errno, segment.mp3Path);
        if (got == 0) return true;
        if (!segment.frames->feed(std::span(chunk.data(), static_cast<std::size_t>(got))))
            return false;
    }
}

// An encoder whose stream cannot be read as lame's: it failed, as far as the
// mix can tell.
ShellResult unreadableStream() {
    ShellResult result;
    result.status = ShellResult::Status::Crashed;
    result.errorTail = QStringLiteral("Its MP3 stream could not be read.");
    return result;
}

}  // namespace

ShellResult EncodeSegmented(std::vector<std::unique_ptr<PcmStream>> sources,
                            const SegmentedEncoding& plan, const QString& encoder,
                            const QString& workFolder, const Mp3Destination& destination,
                            CancelToken* cancel,
                            const std::function<void(std::int64_t framesDone)>& progress,
                            SegmentedOutcome* outcome) {
    const std::size_t count = sources.size();
    const PcmFormat format = sources.front()->format();
    const int samplesPerFrame = mp3::samplesPerFrame(mp3::mpegVersionForRate(format.sampleRateHz));

    std::vector<Segment> segments(count);
    std::vector<std::unique_ptr<JoinWatch>> joins(count);  // joins[k]: segment k - 1 into k
    for (std::size_t k = 0; k < count; ++k) {
        Segment& segment = segments[k];
        segment.firstFrame = plan.segmentStarts[k];
        segment.mp3Path = workFolder + QStringLiteral("/segment-%1.mp3").arg(k);
        openOwnFile(segment.mp3Path, OwnFileUse::Create);
        segment.mp3 = openOwnFile(segment.mp3Path, OwnFileUse::Read);
        segment.frames = std::make_unique<FrameStream>(segment.firstFrame);
        if (k > 0) joins[k] = std::make_unique<JoinWatch>(segment.firstFrame, plan.agreeingFrames);
        segment.frames->onFrame = [&joins, &segments, k, count](
                                      const FrameInfo& frame,
                                      std::span<const std::uint8_t> signature) {
            if (k > 0 && !joins[k]->cut()) joins[k]->later(frame, signature);
            if (k + 1 < count && frame.number >= segments[k + 1].firstFrame) {
                joins[k + 1]->earlier(frame, signature);
            }
        };
    }

    // The encoders first, before any thread runs: each gets only its own pipe.
    for (std::size_t k = 0; k < count; ++k) {
        auto [readEnd, writeEnd] = makePipe(segments[k].mp3Path);
        // Settings that change no frame: lame's own gain analysis is ours to
        // do over the whole mix, its progress display is not read, and each
        // frame is written as soon as it is made, so that the frames an
        // encoder has made are the frames there are to compare.
        segments[k].encoder = std::make_unique<ChildRun>(
            encoder,
            QStringList{QStringLiteral("-h"), QStringLiteral("-S"),
                        QStringLiteral("--noreplaygain"), QStringLiteral("--flush"),
                        QStringLiteral("-"), segments[k].mp3Path},
            nullptr, ErrorOutputTap{});
        segments[k].encoder->setInputDescriptor(readEnd.get());
        if (!segments[k].encoder->start())
            return ShellResult::startFailure(startFailureNumber(encoder));
        segments[k].feeder = std::make_unique<Feeder>(
            std::move(sources[k]), segments[k].firstFrame * samplesPerFrame, std::move(writeEnd));
        if (k > 0) {
            segments[k - 1].feeder->holdAt((segments[k].firstFrame + plan.overlapFrames) *
                                           samplesPerFrame);
        }
    }
    const bool tagged = static_cast<bool>(destination.rewriteFirstFrame);
    std::unique_ptr<mp3::TitleGainAnalysis> gain;
    if (tagged) {
        gain = mp3::TitleGainAnalysis::create(format.sampleRateHz, format.channels,
                                              kLameHighestDefaultKbps);
    }
    segments.back().feeder->analyseGain(gain.get());

    const auto endAll = [&segments] {
        for (Segment& segment : segments) {
            segment.end();
            segment.feeder->abandon();
        }
        for (Segment& segment : segments) segment.feeder->join();
    };
    std::size_t kept = count;  // the segments from here on are not used
    std::vector<std::uint8_t> chunk(64 * 1024);
    try {
        for (Segment& segment : segments) segment.feeder->start();
        for (;;) {
            if (cancel != nullptr && cancel->cancelled()) {
                endAll();
                return ShellResult::cancelled();
            }
            bool running = false;
            for (std::size_t k = 0; k < count; ++k) {
                Segment& segment = segments[k];
                // What it wrote, read after its end is seen, is all there is.
                const bool ended = segment.encoder->poll();
                if (!segment.ended && !readOn(segment, chunk)) {
                    endAll();
                    return unreadableStream();
                }
                if (ended && !segment.ended) {
                    segment.ended = true;
                    const ShellResult result = segment.encoder->result();
                    if (k < kept && !segment.endedByUs && !result.succeeded()) {
                        endAll();
                        return result;
                    }
                }
                if (const auto failure = segment.feeder->failure()) {
                    endAll();
                    std::rethrow_exception(failure);
                }
                running = running || !segment.ended || !segment.feeder->done();
            }
            // A join found: the earlier encoder has done its part.
            for (std::size_t k = 1; k < kept; ++k) {
                if (joins[k]->cut()) segments[k - 1].end();
            }
            // Both encoders' frames cover the overlap, or all there are of
            // them are in, without their agreeing: the earlier one goes on
            // past the overlap until they agree.
            for (std::size_t k = 1; k < kept; ++k) {
                if (joins[k]->cut()) continue;
                const Segment& earlier = segments[k - 1];
                const Segment& later = segments[k];
                const std::int64_t overlapEnd = later.firstFrame + plan.overlapFrames;
                const bool earlierThere =
                    earlier.ended || earlier.firstFrame + earlier.frames->framesRead() >=
                                         overlapEnd - kWithheldFrames;
                const bool laterThere =
                    later.ended || later.firstFrame + later.frames->framesRead() >= overlapEnd;
                if (earlierThere && laterThere) earlier.feeder->release();
            }
            // A join that cannot be: the earlier encoder went on to the end of
            // the mix, or has seen all the later one wrote, without their
            // agreeing; or the mix ended before the later one began. The
            // earlier one then writes the rest, and the later ones go.
            for (std::size_t k = 1; k < kept; ++k) {
                if (joins[k]->cut()) continue;
                const Segment& earlier = segments[k - 1];
                const Segment& later = segments[k];
                // Every frame of both is in: the earlier one's to the end of
                // the mix, and the later one's to its end or as far as the
                // earlier one's.
                const bool earlierAtEnd =
                    earlier.ended && !earlier.endedByUs &&
                    (later.ended ||
                     joins[k]->compared() >=
                         earlier.frames->framesRead() - (later.firstFrame - earlier.firstFrame));
                const bool laterSeen =
                    later.ended && joins[k]->compared() >= later.frames->framesRead();
                if (earlierAtEnd || laterSeen || later.feeder->ranDry()) {
                    for (std::size_t j = k; j < count; ++j) segments[j].end();
                    kept = k;
                    break;
                }
            }
            if (progress) {
                std::int64_t handedOver = 0;
                for (const Segment& segment : segments)
                    handedOver += segment.feeder->framesHandedOver();
                progress(handedOver);
            }
            if (!running) break;
            std::this_thread::sleep_for(kWatchInterval);
        }
    } catch (...) {
        endAll();
        throw;
    }
    endAll();

    // The frames of each segment from its cut on, their stuffing in the single
    // encoder's phase: the phase the earlier segment had there as written.
    std::vector<std::int64_t> cuts(kept + 1, 0);
    for (std::size_t k = 1; k < kept; ++k) cuts[k] = *joins[k]->cut();
    cuts[kept] = std::numeric_limits<std::int64_t>::max();
    std::vector<std::uint8_t> tagTemplate;
    {
        // The last segment's tag, which its lame wrote as it ended.
        std::vector<std::uint8_t> head(4096);
        const UniqueFd last = openOwnFile(segments[kept - 1].mp3Path, OwnFileUse::Read);
        const std::int64_t got = readSome(last.get(), head);
        const auto bytes = std::span(head.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
        const auto header = parseMpegFrameHeader(bytes);
        if (tagged && header && mp3::isTagFrame(bytes, *header) &&
            static_cast<std::size_t>(header->frameBytes) <= bytes.size()) {
            tagTemplate.assign(bytes.begin(), bytes.begin() + header->frameBytes);
            destination.write(std::vector<std::uint8_t>(tagTemplate.size(), 0));
        }
    }
    mp3::MusicTotals totals;
    bool phaseAtCut = false;  // the single encoder's, before the cut's gap
    for (std::size_t k = 0; k < kept; ++k) {
        FrameStream frames(segments[k].firstFrame);
        bool ownAtCut = false;
        bool ownAtNextCut = false;
        if (k > 0) frames.alignFrom(cuts[k], phaseAtCut);
        frames.onGap = [&](std::int64_t frame, bool phase) {
            if (frame == cuts[k]) ownAtCut = phase;
            if (frame == cuts[k + 1]) ownAtNextCut = phase;
        };
        frames.onFinal = [&](std::int64_t frame, std::span<const std::uint8_t> bytes) {
            if (frame < cuts[k] || frame >= cuts[k + 1]) return;
            destination.write(bytes);
            totals.musicCrc = mp3::crc16(bytes, totals.musicCrc);
            totals.audioBytes += static_cast<std::uint32_t>(bytes.size());
            ++totals.frames;
        };
        const UniqueFd mp3 = openOwnFile(segments[k].mp3Path, OwnFileUse::Read);
        bool whole = false;
        for (;;) {
            const std::int64_t got = readSome(mp3.get(), chunk);
            if (got < 0) throw fileFailure(errno, segments[k].mp3Path);
            if (got == 0) {
                whole = true;
                break;
            }
            if (!frames.feed(std::span(chunk.data(), static_cast<std::size_t>(got)))) {
                return unreadableStream();
            }
            // Past the next cut by a few frames, all before it is final.
            if (k + 1 < kept && segments[k].firstFrame + frames.framesRead() > cuts[k + 1] + 8)
                break;
        }
        if (k + 1 == kept && whole && !frames.finish()) return unreadableStream();
        const bool flipped = k > 0 && ownAtCut != phaseAtCut;
        phaseAtCut = ownAtNextCut != flipped;
    }
    if (!tagTemplate.empty()) {
        if (gain) totals.radioGainTenthsDb = gain->finishTenthsDb();
        destination.rewriteFirstFrame(mp3::tagFor(tagTemplate, totals));
    }
    if (outcome != nullptr) {
        outcome->segments = static_cast<int>(kept);
        for (std::size_t k = 1; k < kept; ++k) {
            outcome->cutsAfterStart.push_back(cuts[k] - segments[k].firstFrame);
            if (outcome->cutsAfterStart.back() > plan.overlapFrames) ++outcome->fallbacks;
        }
    }
    return ShellResult{};
}

}  // namespace duetwave
