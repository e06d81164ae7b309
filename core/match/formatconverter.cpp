/*
 * Converts interleaved float PCM into 16-bit PCM of another sample rate and channel count, and
 * offers the result as a PcmStream. FormatConverter gathers pushed samples into fixed chunks. When
 * the rates differ, it passes each chunk through a libsoxr Resampler, then maps channels and
 * rounds in deliver before handing the values to its sink. ConvertedStream pulls blocks from its
 * source, converts them into ready_ through a converter whose sink appends there, and serves reads
 * from that buffer. Skipping keeps sourceFramesTaken_ and framesGone_ in step with the converter:
 * a resampling stream passes over frames only by restarting at a point resamplerRestart gives, and
 * otherwise reads through.
 */
#include "core/match/formatconverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/floor/failure.h"
#include "core/match/resamplerrestart.h"

namespace duetwave {
namespace {

// The resampler is fed whole chunks of this many frames, whatever pieces the
// input comes in, so that every caller gets the same values.
constexpr std::size_t kChunkFrames = 16384;
// ConvertedStream reads its source this many frames at a time; the converter still regroups them
// into chunks of kChunkFrames.
constexpr std::size_t kStreamBlockFrames = 4096;

// Lets unique_ptr free the soxr handle with soxr_delete whenever a Resampler is destroyed or
// replaced.
struct SoxrDeleter {
    void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};

RuntimeFailure resamplerFailure(const QString& path, soxr_error_t error) {
    return RuntimeFailure(errnum::kPathFileAccessError,
                          QStringLiteral("Cannot convert the sample rate of %1: %2")
                              .arg(path, QString::fromLatin1(soxr_strerror(error))));
}

}  // namespace

// Each field is chosen on its own: 44100 Hz stereo and 48000 Hz mono give 48000 Hz stereo.
PcmFormat commonFormat(const PcmFormat& first, const PcmFormat& second) {
    return {std::max(first.sampleRateHz, second.sampleRateHz),
            std::max(first.channels, second.channels)};
}

// Scales by 1/32768, so -32768 becomes exactly -1 and 32767 just under 1; into must have room for
// samples.size() floats.
void samplesToFloat(std::span<const std::int16_t> samples, float* into) {
    for (std::size_t i = 0; i < samples.size(); ++i) into[i] = samples[i] / 32768.0f;
}

class FormatConverter::Resampler {
  public:
    Resampler(const PcmFormat& source, int targetRateHz, const QString& sourceName)
        : channels_(static_cast<std::size_t>(source.channels)), sourceName_(sourceName) {
        soxr_error_t error = nullptr;
        // With no io or runtime spec given, soxr takes and returns interleaved 32-bit floats,
        // which is what process hands it.
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_.reset(soxr_create(source.sampleRateHz, targetRateHz, source.channels, &error, nullptr,
                                &quality, nullptr));
        // A reported error and a null handle are both treated as failure.
        if (error != nullptr || !soxr_) throw resamplerFailure(sourceName_, error);
        const double ratio = static_cast<double>(targetRateHz) / source.sampleRateHz;
        // Leaves room for one whole chunk at the new rate plus a margin: 44100 to 48000 Hz gives
        // ceil(16384 × 48000 / 44100) = 17833, so 17897 frames. A pass that fills all of it is
        // repeated by process.
        capacityFrames_ = static_cast<std::size_t>(std::ceil(kChunkFrames * ratio)) + 64;
        out_.resize(capacityFrames_ * channels_);
    }

    // Resamples the frames (none: the input has ended) and hands on all that
    // comes out.
    template <class Deliver>
    void process(const float* frames, std::size_t frameCount, Deliver&& deliver) {
        std::size_t consumedFrames = 0;
        std::size_t producedFrames = 0;
        do {
            std::size_t takenFrames = 0;
            // A null input tells soxr that the input has ended, so it releases the frames it still
            // holds; with input, it may take only part of what it is offered.
            const soxr_error_t error =
                frames == nullptr ? soxr_process(soxr_.get(), nullptr, 0, nullptr, out_.data(),
                                                 capacityFrames_, &producedFrames)
                                  : soxr_process(soxr_.get(), frames + consumedFrames * channels_,
                                                 frameCount - consumedFrames, &takenFrames,
                                                 out_.data(), capacityFrames_, &producedFrames);
            if (error != nullptr) throw resamplerFailure(sourceName_, error);
            // This is called even when nothing came out, because FormatConverter::deliver returns
            // at once on zero frames.
            deliver(out_.data(), producedFrames);
            // With input, the loop goes on until all frames are taken and a pass leaves the buffer
            // not full, since a full buffer may mean more is waiting. When flushing, it stops at
            // the first pass that produces nothing.
            consumedFrames += takenFrames;
        } while (frames == nullptr
                     ? producedFrames > 0
                     : consumedFrames < frameCount || producedFrames == capacityFrames_);
    }

  private:
    std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter> soxr_;
    std::size_t channels_;
    // This refers to the owning FormatConverter's sourceName_. It stays valid because the
    // converter owns this Resampler and cannot be copied.
    const QString& sourceName_;
    std::size_t capacityFrames_ = 0;
    // The output buffer is reused, and each pass's frames go to deliver before the next pass
    // overwrites them.
    std::vector<float> out_;
};

FormatConverter::FormatConverter(PcmFormat source, PcmFormat target, QString sourceName, Sink sink)
    : source_(source), target_(target), sourceName_(std::move(sourceName)), sink_(std::move(sink)) {
    // Equal rates need no resampler, so each frame then converts on its own, which convertHeld and
    // ConvertedStream::skip rely on.
    if (source_.sampleRateHz != target_.sampleRateHz) {
        resampler_ = std::make_unique<Resampler>(source_, target_.sampleRateHz, sourceName_);
    }
    // The chunk is reserved once, so filling it never reallocates.
    chunk_.reserve(kChunkFrames * static_cast<std::size_t>(source_.channels));
}

FormatConverter::~FormatConverter() = default;

void FormatConverter::push(std::span<const float> interleaved) {
    const std::size_t chunkSamples = kChunkFrames * static_cast<std::size_t>(source_.channels);
    while (!interleaved.empty()) {
        // Takes only what still fits in the chunk. For example, stereo chunks hold 32768 samples,
        // so pushing 50000 samples converts one chunk and holds 17232.
        const std::size_t taken = std::min(interleaved.size(), chunkSamples - chunk_.size());
        chunk_.insert(chunk_.end(), interleaved.begin(), interleaved.begin() + taken);
        interleaved = interleaved.subspan(taken);
        if (chunk_.size() == chunkSamples) convertChunk();
    }
}

void FormatConverter::finish() {
    // The last chunk is short and goes through as it is; the resampler is drained after it.
    if (!chunk_.empty()) convertChunk();
    if (resampler_) {
        resampler_->process(nullptr, 0, [this](const float* frames, std::size_t frameCount) {
            deliver(frames, frameCount);
        });
    }
}

void FormatConverter::convertHeld() {
    // With a resampler, a short chunk would shift the fixed chunk boundaries that the values
    // depend on, so held input waits for a full chunk or for finish.
    if (!resampler_ && !chunk_.empty()) convertChunk();
}

void FormatConverter::restart() {
    chunk_.clear();
    if (resampler_) {
        // A fresh resampler keeps none of the frames it saw, so the next input converts as the
        // start of a stream; without a resampler, clearing the chunk resets everything.
        resampler_ = std::make_unique<Resampler>(source_, target_.sampleRateHz, sourceName_);
    }
}

void FormatConverter::convertChunk() {
    // Integer division means a partial frame at the end of the chunk is not passed on.
    const std::size_t frameCount = chunk_.size() / static_cast<std::size_t>(source_.channels);
    if (resampler_) {
        resampler_->process(
            chunk_.data(), frameCount,
            [this](const float* frames, std::size_t count) { deliver(frames, count); });
    } else {
        deliver(chunk_.data(), frameCount);
    }
    chunk_.clear();
}

void FormatConverter::deliver(const float* frames, std::size_t frameCount) {
    if (frameCount == 0) return;
    const auto sourceChannels = static_cast<std::size_t>(source_.channels);
    const auto targetChannels = static_cast<std::size_t>(target_.channels);
    // converted_ is reused, so the sink sees it only during the call and must copy what it keeps.
    converted_.resize(frameCount * targetChannels);
    std::int16_t* at = converted_.data();
    for (std::size_t f = 0; f < frameCount; ++f) {
        const float* frame = frames + f * sourceChannels;
        for (std::size_t c = 0; c < targetChannels; ++c) {
            float sample = 0.0f;
            // A mono source is copied to every target channel. Otherwise target channel c takes
            // source channel c, target channels beyond the source's stay silent, and source
            // channels beyond the target's are dropped.
            if (sourceChannels == 1) {
                sample = frame[0];
            } else if (c < sourceChannels) {
                sample = frame[c];
            }
            // Rounds to the nearest value and clips: 0.5 gives 16384, 1.0 gives 32768 clipped to
            // 32767, and -1.0 gives -32768.
            const long rounded = std::lrint(sample * 32768.0f);
            *at++ = static_cast<std::int16_t>(std::clamp(rounded, -32768L, 32767L));
        }
    }
    sink_(converted_);
}

// converter_ is declared last, so ready_, which its sink appends to, already exists when the
// converter is built.
ConvertedStream::ConvertedStream(PcmStream& source, PcmFormat target, const QString& sourceName)
    : source_(source),
      target_(target),
      sourceBlock_(kStreamBlockFrames * static_cast<std::size_t>(source.format().channels)),
      sourceFloats_(sourceBlock_.size()),
      converter_(source.format(), target, sourceName,
                 [this](std::span<const std::int16_t> converted) {
                     ready_.insert(ready_.end(), converted.begin(), converted.end());
                 }) {}

std::int64_t ConvertedStream::totalFrames() const {
    const std::int64_t sourceFrames = source_.totalFrames();
    // A negative count from the source means its length is unknown, and it stays unknown here as
    // -1.
    return sourceFrames < 0 ? -1 : totalFramesOf(sourceFrames);
}

// For example, 44100 frames converted from 44100 Hz to 48000 Hz give round(44100 × 48000 / 44100)
// = 48000.
std::int64_t ConvertedStream::totalFramesOf(std::int64_t sourceFrames) const {
    const PcmFormat from = source_.format();
    return static_cast<std::int64_t>(
        std::llround(static_cast<double>(sourceFrames) * target_.sampleRateHz / from.sampleRateHz));
}

std::size_t ConvertedStream::read(std::int16_t* interleaved, std::size_t maxFrames) {
    const auto channels = static_cast<std::size_t>(target_.channels);
    // Pulls source blocks until maxFrames converted frames wait or the source has ended. A block
    // may yield nothing yet while a chunk is still incomplete.
    while ((ready_.size() - readyBegin_) / channels < maxFrames && !sourceEnded_) {
        // What was read is dropped before more comes, so the buffer stays small.
        ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(readyBegin_));
        readyBegin_ = 0;
        const std::size_t frames = source_.read(sourceBlock_.data(), kStreamBlockFrames);
        // A zero read marks the end: finish converts the held chunk and drains the resampler, and
        // sourceEnded_ stops any further source reads.
        if (frames == 0) {
            sourceEnded_ = true;
            converter_.finish();
            break;
        }
        sourceFramesTaken_ += static_cast<std::int64_t>(frames);
        const std::size_t samples = frames * static_cast<std::size_t>(source_.format().channels);
        samplesToFloat({sourceBlock_.data(), samples}, sourceFloats_.data());
        converter_.push({sourceFloats_.data(), samples});
    }
    const std::size_t frames = std::min(maxFrames, (ready_.size() - readyBegin_) / channels);
    if (frames == 0) return 0;  // nothing converted may mean no buffer at all
    std::memcpy(interleaved, ready_.data() + readyBegin_, frames * channels * sizeof(std::int16_t));
    // readyBegin_ advances instead of erasing, so a read moves no data; the consumed front is
    // erased before the next refill.
    readyBegin_ += frames * channels;
    // framesGone_ counts output frames, which is the position skip works from.
    framesGone_ += static_cast<std::int64_t>(frames);
    return frames;
}

std::int64_t ConvertedStream::skip(std::int64_t frameCount) {
    const std::int64_t target = framesGone_ + frameCount;
    if (converter_.resamples()) {
        // A resampled value depends on those before it: read through from
        // the latest exact restart, or from here.
        const std::int64_t from = framesGone_;
        // Without an exact restart ahead, the whole count goes through the base PcmStream::skip.
        if (!restartBefore(target)) return PcmStream::skip(frameCount);
        const std::int64_t restartedAt = framesGone_;
        const std::int64_t readThrough = PcmStream::skip(target - restartedAt);
        // Adds the frames jumped by the restart to those read through, capped at the request.
        return std::min(frameCount, restartedAt - from + readThrough);
    }
    // At equal rates one source frame is one output frame. The held chunk is converted and used
    // first, so none of it comes out after the region skipped in the source.
    converter_.convertHeld();
    const auto channels = static_cast<std::size_t>(target_.channels);
    const auto converted = static_cast<std::int64_t>((ready_.size() - readyBegin_) / channels);
    const std::int64_t taken = std::min(frameCount, converted);
    readyBegin_ += static_cast<std::size_t>(taken) * channels;
    framesGone_ += taken;
    if (taken == frameCount || sourceEnded_) return taken;
    const std::int64_t passed = source_.skip(frameCount - taken);
    // Both counters advance by the same amount, because frames map one to one here.
    sourceFramesTaken_ += passed;
    framesGone_ += passed;
    return taken + passed;
}

bool ConvertedStream::restartBefore(std::int64_t targetFrame) {
    const PcmFormat from = source_.format();
    const auto restart = resamplerRestart(from.sampleRateHz, target_.sampleRateHz);
    // Reading through remains the only way when there is no known restart for this pair of rates
    // or the source has already ended.
    if (!restart || sourceEnded_) return false;
    const std::int64_t periods =
        (targetFrame - restart->warmUpOutputFrames) / restart->periodOutputFrames;
    const std::int64_t startFrame = periods * restart->periodInputFrames;
    // Only a forward move counts: a restart at or behind what the source has already given would
    // need a rewind.
    if (periods <= 0 || startFrame <= sourceFramesTaken_) return false;
    const std::int64_t wanted = startFrame - sourceFramesTaken_;
    const std::int64_t passed = source_.skip(wanted);
    sourceFramesTaken_ += passed;
    // The held chunk, the resampler's state and ready_ all belong to the old position, so they are
    // discarded.
    converter_.restart();
    ready_.clear();
    readyBegin_ = 0;
    if (passed < wanted) {
        // The input ends before the restart, and the stream before the
        // target: it ends where reading through would have ended it.
        sourceEnded_ = true;
        framesGone_ = std::max(framesGone_, totalFramesOf(sourceFramesTaken_));
        return true;
    }
    // A fresh resampler started at source frame periods × periodInputFrames stands at output frame
    // periods × periodOutputFrames.
    framesGone_ = periods * restart->periodOutputFrames;
    return true;
}

}  // namespace duetwave
