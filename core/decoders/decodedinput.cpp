/*
 * Wraps a decoder and its file as a PCM stream that keeps one block of up to 4096 frames decoded
 * ahead, so hasMore() is known before each read. tryOpen sorts each way an opening ends into an
 * input, a refusal or a rethrow, and open throws the refusal. read and skip drain the block and
 * refill it through decode, which notes the first skipped damage into a shared, locked log.
 */
#include "core/decoders/decodedinput.h"

#include <algorithm>

#include "core/decoders/ffmpegmodule.h"
#include "core/files/wavelayout.h"

namespace duetwave {
namespace {

constexpr std::size_t kAheadFrames = 4096;

// Keeps the report's details but marks it UnreadableInput, so a file the system cannot open is
// refused like a file no decoder takes.
RuntimeFailure asUnreadable(const RuntimeFailure& failure) {
    FailureReport report = failure.report();
    report.kind = FailureReport::Kind::UnreadableInput;
    return RuntimeFailure(report);
}

}  // namespace

DecodedInput::DecodedInput(std::unique_ptr<OpenFile> file,
                           std::unique_ptr<decoding::Decoder> decoder)
    : file_(std::move(file)),
      decoder_(std::move(decoder)),
      format_{decoder_->sampleRateHz(), decoder_->channels()},
      ahead_(kAheadFrames * static_cast<std::size_t>(format_.channels)) {}

void SkippedDamageLog::note(const QString& path, double atSeconds) {
    const std::lock_guard lock(mutex_);
    // emplace leaves an existing entry alone, so a later note only lowers it: notes at 12.5 s and
    // then 3.0 s leave 3.0 s.
    const auto [it, added] = firstSkipSeconds_.emplace(path, atSeconds);
    if (!added) it->second = std::min(it->second, atSeconds);
}

std::optional<double> SkippedDamageLog::firstSkipSeconds(const QString& path) const {
    const std::lock_guard lock(mutex_);
    const auto it = firstSkipSeconds_.find(path);
    if (it == firstSkipSeconds_.end()) return std::nullopt;
    return it->second;
}

DecodedInput::Opening DecodedInput::tryOpen(FileLayer& files, const QString& path,
                                            const OpenDecoder& openDecoder, FileUse use,
                                            SkippedDamageLog* skipped) {
    Opening opening;
    std::unique_ptr<OpenFile> file;
    try {
        file = files.openForReading(path);
    } catch (const RuntimeFailure& failure) {
        opening.refusal = asUnreadable(failure);
        return opening;
    }
    // From here on, a refusal means the file opened but nothing decoded from it.
    opening.fileOpened = true;
    std::unique_ptr<decoding::Decoder> decoder;
    try {
        decoder = openDecoder(*file);
    } catch (const RuntimeFailure& failure) {
        // A decoder that knows the file for what it is (a picture, a video
        // without sound) refuses it in words of its own.
        if (failure.kind() != FailureReport::Kind::UnreadableInput) throw;
        opening.refusal = failure;
        return opening;
    }
    if (decoder) {
        // A module keeps what it needs once open, so the file closes now and the input holds a
        // null file.
        if (use == FileUse::AtOpeningOnly) file.reset();
        std::unique_ptr<DecodedInput> input(new DecodedInput(std::move(file), std::move(decoder)));
        input->path_ = path;
        input->skippedLog_ = skipped;
        // Decodes the first block now, so that an input without one frame is refused below; an I/O
        // error here propagates to the caller.
        input->decodeAhead();
        // Decoders often end quietly on data they cannot read: a file of
        // which not one frame decodes is no input.
        if (input->hasMore()) opening.input = std::move(input);
    }
    if (!opening.input) opening.refusal = notReadableAudio(path);
    return opening;
}

std::unique_ptr<DecodedInput> DecodedInput::open(FileLayer& files, const QString& path,
                                                 SkippedDamageLog* skipped) {
    Opening opening =
        tryOpen(files, path, decoding::openAnyDecoder, FileUse::WhileDecoding, skipped);
    if (opening.refusal) throw *opening.refusal;
    return std::move(opening.input);
}

std::size_t DecodedInput::decode(std::int16_t* interleaved, std::size_t maxFrames) {
    const std::size_t frames = decoder_->readFrames(interleaved, maxFrames);
    // Each input notes its first skip once; the shared log keeps the earliest skip over all of
    // them.
    if (skippedLog_ != nullptr && !skipNoted_) {
        if (const decoding::SkippedDamage skipped = decoder_->skippedDamage(); skipped.any()) {
            skippedLog_->note(path_, skipped.firstSkipSeconds(format_.sampleRateHz));
            skipNoted_ = true;
        }
    }
    return frames;
}

std::size_t DecodedInput::read(std::int16_t* interleaved, std::size_t maxFrames) {
    const auto channels = static_cast<std::size_t>(format_.channels);
    std::size_t frames = 0;
    while (frames < maxFrames && hasMore()) {
        const std::size_t count =
            std::min(maxFrames - frames, (ahead_.size() - aheadRead_) / channels);
        std::copy_n(ahead_.data() + aheadRead_, count * channels, interleaved + frames * channels);
        aheadRead_ += count * channels;
        frames += count;
        if (!hasMore()) decodeAhead();
    }
    return frames;
}

std::int64_t DecodedInput::skip(std::int64_t frameCount) {
    const auto channels = static_cast<std::size_t>(format_.channels);
    std::int64_t skipped = 0;
    bool startTried = false;
    // Decoded always in blocks of one size, as read() decodes: a module
    // renders its values by the block.
    while (skipped < frameCount && hasMore()) {
        const auto count = std::min<std::int64_t>(
            frameCount - skipped,
            static_cast<std::int64_t>((ahead_.size() - aheadRead_) / channels));
        aheadRead_ += static_cast<std::size_t>(count) * channels;
        skipped += count;
        // While frames remain in the block, skipping stops there, so block boundaries fall where
        // read() would put them. Once the block is used up, the decoder may jump ahead, at most
        // once, before the next block is decoded.
        if (hasMore()) break;
        if (!startTried && skipped < frameCount) {
            skipped += decoder_->startFurtherOn(frameCount - skipped);
            startTried = true;
        }
        decodeAhead();
    }
    return skipped;
}

void DecodedInput::decodeAhead() {
    const auto channels = static_cast<std::size_t>(format_.channels);
    // The block grows to full size for decoding and then shrinks to the frames decoded, so an
    // empty block after a refill marks the end.
    ahead_.resize(kAheadFrames * channels);
    const std::size_t frames = decode(ahead_.data(), kAheadFrames);
    ahead_.resize(frames * channels);
    aheadRead_ = 0;
}

RuntimeFailure notReadableAudio(const QString& path) {
    // Without FFmpeg's decoders most formats are unknown: say what is missing.
    if (auto missing = decoding::ffmpegModuleFailure(path)) return *missing;
    return RuntimeFailure(FailureReport::Kind::UnreadableInput, errnum::kInvalidFileFormat,
                          QString::fromLatin1(kNotReadableAudioReason), path);
}

RuntimeFailure inputTooLong(const QString& path) {
    return RuntimeFailure(
        FailureReport::Kind::InputTooLong, errnum::kOverflow,
        QStringLiteral("decodes to more than %1 bytes of audio (about 3 hours 22 minutes of "
                       "44.1 kHz stereo), more than a WAV file can hold")
            .arg(kMaxWaveDataBytes),
        path);
}

}  // namespace duetwave
