#include "core/decoders/decodedinput.h"

#include <algorithm>

#include "core/files/wavelayout.h"

namespace duetwave {
namespace {

RuntimeFailure noDecoderTakes(const QString& path) {
    return RuntimeFailure(FailureReport::Kind::UnreadableInput, errnum::kInvalidFileFormat,
                          QStringLiteral("not audio that Duetwave can read"), path);
}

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
      format_{decoder_->sampleRateHz(), decoder_->channels()} {}

void SkippedDamageLog::note(const QString& path, double atSeconds) {
    const std::lock_guard lock(mutex_);
    const auto [it, added] = firstSkipSeconds_.emplace(path, atSeconds);
    if (!added) it->second = std::min(it->second, atSeconds);
}

std::optional<double> SkippedDamageLog::firstSkipSeconds(const QString& path) const {
    const std::lock_guard lock(mutex_);
    const auto it = firstSkipSeconds_.find(path);
    if (it == firstSkipSeconds_.end()) return std::nullopt;
    return it->second;
}

std::unique_ptr<DecodedInput> DecodedInput::open(FileLayer& files, const QString& path,
                                                 SkippedDamageLog* skipped) {
    std::unique_ptr<OpenFile> file;
    try {
        file = files.openForReading(path);
    } catch (const RuntimeFailure& failure) {
        throw asUnreadable(failure);
    }
    auto decoder = decoding::openAnyDecoder(*file);
    if (!decoder) throw noDecoderTakes(path);
    std::unique_ptr<DecodedInput> input(new DecodedInput(std::move(file), std::move(decoder)));
    input->path_ = path;
    input->skippedLog_ = skipped;
    constexpr std::size_t kFirstBlockFrames = 4096;
    const auto channels = static_cast<std::size_t>(input->format_.channels);
    input->firstBlock_.resize(kFirstBlockFrames * channels);
    const std::size_t frames = input->decode(input->firstBlock_.data(), kFirstBlockFrames);
    if (frames == 0) throw noDecoderTakes(path);
    input->firstBlock_.resize(frames * channels);
    return input;
}

std::size_t DecodedInput::decode(std::int16_t* interleaved, std::size_t maxFrames) {
    const std::size_t frames = decoder_->readFrames(interleaved, maxFrames);
    if (skippedLog_ != nullptr && !skipNoted_) {
        if (const decoding::SkippedDamage skipped = decoder_->skippedDamage(); skipped.any()) {
            skippedLog_->note(path_, skipped.firstSkipSeconds(format_.sampleRateHz));
            skipNoted_ = true;
        }
    }
    return frames;
}

std::size_t DecodedInput::read(std::int16_t* interleaved, std::size_t maxFrames) {
    if (firstBlockRead_ == firstBlock_.size()) return decode(interleaved, maxFrames);
    const auto channels = static_cast<std::size_t>(format_.channels);
    const std::size_t frames =
        std::min(maxFrames, (firstBlock_.size() - firstBlockRead_) / channels);
    std::copy_n(firstBlock_.data() + firstBlockRead_, frames * channels, interleaved);
    firstBlockRead_ += frames * channels;
    return frames;
}

RuntimeFailure unreadableInput(FileLayer& files, const QString& path) {
    try {
        files.openForReading(path);
    } catch (const RuntimeFailure& failure) {
        return asUnreadable(failure);
    }
    return noDecoderTakes(path);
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
