#include "core/stream/segmentrun.h"

#include <atomic>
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
#include "core/mp3/mp3frame.h"

namespace duetwave {
namespace {

// Hands one segment's encoder its samples: the mix from the segment's start,
// the part before it passed over by the source, so that every value is the
// one a single lame gets there. The feeder that finds the gain reads the
// whole mix instead, and reads on once its encoder has had its part.
class Feeder {
  public:
    Feeder(std::unique_ptr<PcmStream> source, std::int64_t startFrame, UniqueFd input)
        : source_(std::move(source)), startFrame_(startFrame), input_(std::move(input)) {}
    ~Feeder() { join(); }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    // The one feeder that reads every sample in order finds the gain.
    void analyseGain(mp3::TitleGainAnalysis* gain) { gain_ = gain; }
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // Hands over nothing from sample frame `frame` on until released: the
    // earlier of two encoders waits at the end of the overlap until the
    // judge lets it go on.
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
    std::int64_t framesRead() const { return read_.load(); }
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
        if (gain_ == nullptr && startFrame_ > 0) {
            position = source_->skip(startFrame_);
            read_ = position;
        }
        while ((feeding || gain_ != nullptr) && !abandoned_.load()) {
            const std::size_t frames = source_->read(block.data(), kStreamBlockFrames);
            if (frames == 0) break;
            if (gain_ != nullptr) gain_->add(std::span(block.data(), frames * channels));
            const std::int64_t end = position + static_cast<std::int64_t>(frames);
            read_ = end;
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
    std::atomic<std::int64_t> read_{0};
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace

// One segment: its encoder, and its MP3 read as the encoder writes it.
struct SegmentRun::Segment {
    std::int64_t firstFrame = 0;
    std::unique_ptr<PcmStream> source;  // until its feeder takes it
    QString mp3Path;
    std::unique_ptr<OpenFile> mp3;
    std::int64_t mp3BytesRead = 0;
    std::unique_ptr<ChildRun> encoder;
    std::unique_ptr<Feeder> feeder;
    std::unique_ptr<mp3::FrameStream> frames;
    bool endedByUs = false;
    bool ended = false;  // its encoder has ended and all it wrote is read

    void end() {
        if (encoder && !encoder->ended()) {
            endedByUs = true;
            encoder->end();
        }
        if (feeder) feeder->stop();
    }
};

bool SegmentRun::readOn(Segment& segment) {
    for (;;) {
        // What lame has written so far: a short read is where it is now.
        const std::int64_t got =
            inSegmentFolder([&] { return segment.mp3->readAt(segment.mp3BytesRead, chunk_); });
        if (got <= 0) return true;
        segment.mp3BytesRead += got;
        if (!segment.frames->feed(std::span(chunk_.data(), static_cast<std::size_t>(got))))
            return false;
    }
}

void SegmentRun::checkWrites(const QString& path) {
    if (const int error = files_.writeError(path, path); error != 0)
        throw SegmentFolderFault{error};
}

// Tried on a file of its own, beside the segments: a running lame's file is
// its to write, not ours.
void SegmentRun::checkFolder() {
    const QString trial = workFolder_ + QStringLiteral("/room-check");
    inSegmentFolder([&] { openOwnFile(trial, OwnFileUse::Create); });
    checkWrites(trial);
    files_.remove(trial);
}

ShellResult unreadableStream() {
    ShellResult result;
    result.status = ShellResult::Status::Crashed;
    result.errorTail = QStringLiteral("Its MP3 stream could not be read.");
    return result;
}

ShellResult stoppedWriting() {
    ShellResult result;
    result.status = ShellResult::Status::Crashed;
    result.errorTail = QStringLiteral("It wrote nothing more for two seconds.");
    return result;
}

SegmentRun::SegmentRun(FileLayer& files, std::vector<std::unique_ptr<PcmStream>> sources,
                       const std::vector<std::int64_t>& starts, const QString& workFolder,
                       FrameSink onFrame)
    : files_(files), workFolder_(workFolder), segments_(sources.size()), chunk_(64 * 1024) {
    for (std::size_t k = 0; k < segments_.size(); ++k) {
        Segment& segment = segments_[k];
        segment.firstFrame = starts[k];
        segment.source = std::move(sources[k]);
        segment.mp3Path = workFolder + QStringLiteral("/segment-%1.mp3").arg(k);
        segment.mp3 = inSegmentFolder([&] {
            openOwnFile(segment.mp3Path, OwnFileUse::Create);
            return files.openForReading(segment.mp3Path);
        });
        segment.frames = std::make_unique<mp3::FrameStream>(segment.firstFrame);
        segment.frames->onFrame = [onFrame, k](const mp3::FrameInfo& frame,
                                               std::span<const std::uint8_t> signature) {
            onFrame(k, frame, signature);
        };
    }
}

SegmentRun::~SegmentRun() {
    endAll();
}

std::size_t SegmentRun::count() const {
    return segments_.size();
}

std::optional<ShellResult> SegmentRun::start(const QString& encoder, mp3::TitleGainAnalysis* gain,
                                             std::int64_t holdAfterStartFrames) {
    const PcmFormat format = segments_.front().source->format();
    const int samplesPerFrame = mp3::samplesPerFrame(mp3::mpegVersionForRate(format.sampleRateHz));
    samplesPerFrame_ = samplesPerFrame;
    // The encoders first, before any thread runs: each gets only its own pipe.
    for (std::size_t k = 0; k < segments_.size(); ++k) {
        Segment& segment = segments_[k];
        auto [readEnd, writeEnd] = makePipe(segment.mp3Path);
        // Settings that change no frame: lame's own gain analysis is ours to
        // do over the whole mix, its progress display is not read, and each
        // frame is written as soon as it is made, so that the frames an
        // encoder has made are the frames there are to compare.
        segment.encoder = std::make_unique<ChildRun>(
            encoder,
            QStringList{QStringLiteral("-h"), QStringLiteral("-S"),
                        QStringLiteral("--noreplaygain"), QStringLiteral("--flush"),
                        QStringLiteral("-"), segment.mp3Path},
            nullptr, ErrorOutputTap{});
        segment.encoder->setInputDescriptor(readEnd.get());
        if (!segment.encoder->start())
            return ShellResult::startFailure(startFailureNumber(encoder));
        segment.feeder = std::make_unique<Feeder>(
            std::move(segment.source), segment.firstFrame * samplesPerFrame, std::move(writeEnd));
        if (k > 0) {
            segments_[k - 1].feeder->holdAt((segment.firstFrame + holdAfterStartFrames) *
                                            samplesPerFrame);
        }
    }
    // The first segment's source reads from the start anyway: its feeder
    // reads on to the end for the gain, and the others pass over.
    segments_.front().feeder->analyseGain(gain);
    for (Segment& segment : segments_) segment.feeder->start();
    return std::nullopt;
}

std::optional<ShellResult> SegmentRun::look(std::size_t kept) {
    running_ = false;
    for (std::size_t k = 0; k < segments_.size(); ++k) {
        Segment& segment = segments_[k];
        // What it wrote, read after its end is seen, is all there is.
        const bool ended = segment.encoder->poll();
        if (!segment.ended && !readOn(segment)) return unreadableStream();
        if (ended && !segment.ended) {
            segment.ended = true;
            const ShellResult result = segment.encoder->result();
            if (!segment.endedByUs && result.succeeded()) checkWrites(segment.mp3Path);
            if (k < kept && !segment.endedByUs && !result.succeeded()) return result;
        }
        // Done before its failure is looked at: a feeder that failed is done
        // only once its failure is there to see.
        const bool fed = segment.feeder->done();
        if (const auto failure = segment.feeder->failure()) std::rethrow_exception(failure);
        running_ = running_ || !segment.ended || !fed;
    }
    return std::nullopt;
}

mp3::SegmentState SegmentRun::state(std::size_t segment) const {
    const Segment& s = segments_[segment];
    return {s.frames->framesRead(), s.ended, s.endedByUs, s.feeder->ranDry()};
}

std::vector<mp3::SegmentState> SegmentRun::states() const {
    std::vector<mp3::SegmentState> all;
    for (std::size_t k = 0; k < segments_.size(); ++k) all.push_back(state(k));
    return all;
}

const QString& SegmentRun::mp3Path(std::size_t segment) const {
    return segments_[segment].mp3Path;
}

std::int64_t SegmentRun::framesHandedOver() const {
    std::int64_t handedOver = 0;
    for (const Segment& segment : segments_) {
        if (segment.feeder) handedOver += segment.feeder->framesHandedOver();
    }
    return handedOver;
}

std::int64_t SegmentRun::workDone() const {
    std::int64_t work = 0;
    for (const Segment& segment : segments_) {
        work += segment.frames->framesRead() + (segment.ended ? 1 : 0);
        if (segment.feeder)
            work += segment.feeder->framesHandedOver() + segment.feeder->framesRead();
    }
    return work;
}

bool SegmentRun::writingLags() const {
    // Far more than the pipe and lame's look-ahead hold between them.
    constexpr std::int64_t kLaggingFrames = 150;
    for (const Segment& segment : segments_) {
        if (segment.ended || !segment.feeder) continue;
        const std::int64_t read = segment.feeder->framesHandedOver() / samplesPerFrame_;
        if (read - segment.frames->framesRead() > kLaggingFrames) return true;
    }
    return false;
}

void SegmentRun::release(std::size_t segment) {
    segments_[segment].feeder->release();
}

void SegmentRun::end(std::size_t segment) {
    segments_[segment].end();
}

void SegmentRun::endAll() {
    for (Segment& segment : segments_) {
        segment.end();
        if (segment.feeder) segment.feeder->abandon();
    }
    for (Segment& segment : segments_) {
        if (segment.feeder) segment.feeder->join();
    }
}

}  // namespace duetwave
