#include "core/stream/segmentrun.h"

#include <QScopeGuard>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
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

// Runs one job on a thread of its own; what the job throws waits for a look.
class Background {
  public:
    Background() = default;
    ~Background() { join(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    void start(std::function<void()> job) {
        thread_ = std::thread([this, job = std::move(job)] {
            try {
                job();
            } catch (...) {
                failure_ = std::current_exception();
            }
            done_ = true;
        });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_.load(); }
    std::exception_ptr failure() const { return done() ? failure_ : nullptr; }

  private:
    std::atomic<bool> done_{false};
    std::exception_ptr failure_;
    std::thread thread_;
};

// Hands one segment's encoder its samples: the mix from the segment's start,
// the part before it passed over by the source, so that every value is the
// one a single lame gets there.
class Feeder {
  public:
    Feeder(std::unique_ptr<PcmStream> source, std::int64_t startFrame, UniqueFd input)
        : source_(std::move(source)), startFrame_(startFrame), input_(std::move(input)) {}
    ~Feeder() { join(); }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    void start() {
        thread_.start([this] {
            const auto closes = qScopeGuard([this] { input_.reset(); });
            feed();
        });
    }
    void join() { thread_.join(); }
    // Hands over nothing from sample frame `frame` on until released: the
    // earlier of two encoders waits at the end of the overlap until the
    // judge lets it go on.
    void holdAt(std::int64_t frame) { holdAt_ = frame; }
    void release() { holdAt_ = std::numeric_limits<std::int64_t>::max(); }
    // No more for the encoder.
    void stop() { stopped_ = true; }

    bool done() const { return thread_.done(); }
    std::int64_t framesHandedOver() const { return handedOver_.load(); }
    std::int64_t framesRead() const { return read_.load(); }
    // Whether the mix ended before this segment began.
    bool ranDry() const { return done() && !failure() && handedOver_.load() == 0; }
    std::exception_ptr failure() const { return thread_.failure(); }

  private:
    void feed() {
        const PcmFormat format = source_->format();
        const auto channels = static_cast<std::size_t>(format.channels);
        constexpr int kBitsPerSample = 16;
        const auto header =
            makeWaveHeader(format.channels, format.sampleRateHz, kBitsPerSample, -1);
        // A write to an encoder that has gone fails: it ends the feeding.
        bool feeding = writeAll(input_.get(), header) == 0;
        std::vector<std::int16_t> block(kStreamBlockFrames * channels);
        std::int64_t position = feeding && startFrame_ > 0 ? source_->skip(startFrame_) : 0;
        read_ = position;
        while (feeding && !stopped_.load()) {
            const std::size_t frames = source_->read(block.data(), kStreamBlockFrames);
            if (frames == 0) break;
            const std::int64_t end = position + static_cast<std::int64_t>(frames);
            read_ = end;
            std::int64_t from = std::max(startFrame_, position);
            while (feeding && from < end) {
                const std::int64_t hold = holdAt_.load();
                if (from >= hold) {
                    waitWhileHeld(from);
                    if (stopped_.load()) return;
                    continue;
                }
                const std::int64_t upTo = std::min(end, hold);
                const std::span<const std::uint8_t> bytes = littleEndianBytes(
                    block.data() + static_cast<std::size_t>(from - position) * channels,
                    static_cast<std::size_t>(upTo - from) * channels);
                feeding = writeAll(input_.get(), bytes) == 0;
                handedOver_ += upTo - from;
                from = upTo;
            }
            position = end;
        }
    }

    void waitWhileHeld(std::int64_t frame) {
        while (frame >= holdAt_.load() && !stopped_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::unique_ptr<PcmStream> source_;
    std::int64_t startFrame_;
    UniqueFd input_;
    std::atomic<std::int64_t> holdAt_{std::numeric_limits<std::int64_t>::max()};
    std::atomic<bool> stopped_{false};
    std::atomic<std::int64_t> handedOver_{0};
    std::atomic<std::int64_t> read_{0};
    Background thread_;  // last: gone first, before what it uses
};

}  // namespace

// Reads the whole mix in order, for the gain and for every sample to be met
// once, at its own pace: no encoder waits for it, nor it for an encoder, so
// the gain of the last segments is not left to do once theirs have ended.
class SegmentRun::WholeReader {
  public:
    WholeReader(std::unique_ptr<PcmStream> source, mp3::TitleGainAnalysis* gain)
        : source_(std::move(source)), gain_(gain) {}
    ~WholeReader() { join(); }
    WholeReader(const WholeReader&) = delete;
    WholeReader& operator=(const WholeReader&) = delete;

    void start() {
        thread_.start([this] { read(); });
    }
    void join() { thread_.join(); }
    // No more: the mix is over.
    void abandon() { abandoned_ = true; }

    bool done() const { return thread_.done(); }
    std::int64_t framesRead() const { return read_.load(); }
    std::exception_ptr failure() const { return thread_.failure(); }

  private:
    void read() {
        const auto channels = static_cast<std::size_t>(source_->format().channels);
        std::vector<std::int16_t> block(kStreamBlockFrames * channels);
        while (!abandoned_.load()) {
            const std::size_t frames = source_->read(block.data(), kStreamBlockFrames);
            if (frames == 0) break;
            if (gain_ != nullptr) gain_->add(std::span(block.data(), frames * channels));
            read_ += static_cast<std::int64_t>(frames);
        }
    }

    std::unique_ptr<PcmStream> source_;
    mp3::TitleGainAnalysis* gain_;
    std::atomic<bool> abandoned_{false};
    std::atomic<std::int64_t> read_{0};
    Background thread_;  // last: gone first, before what it uses
};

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
                       std::unique_ptr<PcmStream> whole, const std::vector<std::int64_t>& starts,
                       const QString& workFolder, FrameSink onFrame)
    : files_(files),
      workFolder_(workFolder),
      segments_(sources.size()),
      wholeSource_(std::move(whole)),
      chunk_(64 * 1024) {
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
    whole_ = std::make_unique<WholeReader>(std::move(wholeSource_), gain);
    for (Segment& segment : segments_) segment.feeder->start();
    whole_->start();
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
    if (whole_) {
        const bool read = whole_->done();
        if (const auto failure = whole_->failure()) std::rethrow_exception(failure);
        running_ = running_ || !read;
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
    return whole_ ? work + whole_->framesRead() : work;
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
    }
    if (whole_) whole_->abandon();
    for (Segment& segment : segments_) {
        if (segment.feeder) segment.feeder->join();
    }
    if (whole_) whole_->join();
}

}  // namespace duetwave
