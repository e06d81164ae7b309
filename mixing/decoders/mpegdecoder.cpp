// MPEG audio through libmpg123, gapless, so that neither the encoder's delay
// nor its padding reaches the output.
#include <mpg123.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "mixing/decoders/decoder.h"
#include "mixing/mpegprobe.h"
#include "mixing/mpegwave.h"
#include "mixing/wavelayout.h"

namespace duetwave::decoding {
namespace {

// libmpg123 reads through these, so that it sees the file from the first
// confirmed frame to the end of the audio, never the junk, tags or container
// around it. A failed read is kept, to be raised once libmpg123 has returned,
// rather than passed off to it as the end of the stream.
struct MpegSource {
    OpenFile* file = nullptr;
    std::int64_t startBytes = 0;
    std::int64_t lengthBytes = 0;
    std::int64_t positionBytes = 0;
    std::exception_ptr failure;

    void raiseFailure() {
        if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    }
};

mpg123_ssize_t readSource(void* handle, void* into, size_t wantedBytes) {
    auto* source = static_cast<MpegSource*>(handle);
    const std::int64_t leftBytes =
        std::max<std::int64_t>(0, source->lengthBytes - source->positionBytes);
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(leftBytes, static_cast<std::int64_t>(wantedBytes)));
    try {
        const std::int64_t got = source->file->readAt(source->startBytes + source->positionBytes,
                                                      {static_cast<std::uint8_t*>(into), count});
        source->positionBytes += got;
        return static_cast<mpg123_ssize_t>(got);
    } catch (...) {
        source->failure = std::current_exception();
        return -1;
    }
}

off_t seekSource(void* handle, off_t offset, int whence) {
    auto* source = static_cast<MpegSource*>(handle);
    std::int64_t target = offset;
    if (whence == SEEK_CUR) target += source->positionBytes;
    if (whence == SEEK_END) target += source->lengthBytes;
    if (target < 0) return -1;
    source->positionBytes = target;
    return static_cast<off_t>(target);
}

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};
using HandlePtr = std::unique_ptr<mpg123_handle, HandleDeleter>;

// Gives up on a stream that keeps returning nothing without ending.
constexpr int kMaxEmptyReads = 1000;

class MpegDecoder final : public Decoder {
  public:
    MpegDecoder(OpenFile& file, std::int64_t audioStartBytes, std::int64_t audioBytes,
                bool freeFormat)
        : source_{&file, audioStartBytes, audioBytes, 0, nullptr}, freeFormat_(freeFormat) {}

    bool open() {
        mpg123_init();  // a no-op in current versions, needed by older ones
        int error = MPG123_OK;
        handle_.reset(mpg123_new(nullptr, &error));
        if (!handle_) return false;
        mpg123_handle* mh = handle_.get();
        // Resyncing without limit carries decoding past damage of any length;
        // the probe has already made sure that this is MPEG audio at all.
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.);
        mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0.);
        // The probe has confirmed the first frame already. Looking ahead for a
        // second one would refuse a file of a single frame; only free-format
        // streams need it, to learn their frame length.
        if (!freeFormat_) mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_NO_READAHEAD, 0.);
        mpg123_format_none(mh);
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        for (size_t i = 0; i < rateCount; ++i) {
            mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        }
        if (mpg123_replace_reader_handle(mh, readSource, seekSource, nullptr) != MPG123_OK) {
            return false;
        }
        const int opened = mpg123_open_handle(mh, &source_);
        source_.raiseFailure();
        if (opened != MPG123_OK) return false;
        long rateHz = 0;
        int channelCount = 0;
        int encoding = 0;
        const int formatFound = mpg123_getformat(mh, &rateHz, &channelCount, &encoding);
        source_.raiseFailure();
        if (formatFound != MPG123_OK || encoding != MPG123_ENC_SIGNED_16 || channelCount < 1 ||
            channelCount > kMaxOutputChannels) {
            return false;
        }
        if (!lengthIsGoodEnough(channelCount)) {
            const int scanned = mpg123_scan(mh);
            source_.raiseFailure();
            if (scanned != MPG123_OK) return false;
        }
        sampleRateHz_ = static_cast<int>(rateHz);
        channels_ = channelCount;
        // Later frames that switch between mono and stereo are converted to
        // this channel count by libmpg123 rather than changing the format.
        mpg123_format_none(mh);
        mpg123_format(mh, rateHz, channelCount == 1 ? MPG123_MONO : MPG123_STEREO,
                      MPG123_ENC_SIGNED_16);
        const off_t lengthFrames = mpg123_length(mh);
        totalFrames_ = lengthFrames < 0 ? -1 : static_cast<std::int64_t>(lengthFrames);
        return true;
    }

    int sampleRateHz() const override { return sampleRateHz_; }
    int channels() const override { return channels_; }
    int originalBitsPerSample() const override { return 0; }
    std::uint32_t channelType() const override { return kChannelTypeMpeg; }
    std::int64_t totalFrames() const override { return totalFrames_; }

    std::size_t readFrames(std::int16_t* interleaved, std::size_t maxFrames) override {
        if (ended_) return 0;
        const std::size_t frameBytes = static_cast<std::size_t>(channels_) * sizeof(std::int16_t);
        for (int attempt = 0; attempt < kMaxEmptyReads; ++attempt) {
            size_t doneBytes = 0;
            const int result =
                mpg123_read(handle_.get(), interleaved, maxFrames * frameBytes, &doneBytes);
            source_.raiseFailure();
            if (doneBytes > 0) return doneBytes / frameBytes;
            if (result == MPG123_OK) continue;
            if (result == MPG123_NEW_FORMAT && formatUnchanged()) continue;
            break;  // the end, a broken stream or a format we cannot follow
        }
        ended_ = true;
        return 0;
    }

  private:
    // An info tag gives the exact length at once. Without one, libmpg123
    // guesses it from the bitrate; counting the frames makes it exact but
    // reads the whole file (a quarter of a second for an hour), which is worth
    // it only where the guess comes near what a WAV file can hold, so that a
    // file is refused as too long on its exact length.
    bool lengthIsGoodEnough(int channelCount) {
        long accurate = 0;
        if (mpg123_getstate(handle_.get(), MPG123_ACCURATE, &accurate, nullptr) == MPG123_OK &&
            accurate != 0) {
            return true;
        }
        const off_t guessedFrames = mpg123_length(handle_.get());
        const std::int64_t guessedBytes =
            static_cast<std::int64_t>(guessedFrames) * channelCount * 2;
        return guessedFrames >= 0 && guessedBytes < kMaxWaveDataBytes / 4 * 3;
    }

    bool formatUnchanged() {
        long rateHz = 0;
        int channelCount = 0;
        int encoding = 0;
        return mpg123_getformat(handle_.get(), &rateHz, &channelCount, &encoding) == MPG123_OK &&
               rateHz == sampleRateHz_ && channelCount == channels_ &&
               encoding == MPG123_ENC_SIGNED_16;
    }

    MpegSource source_;
    bool freeFormat_;
    HandlePtr handle_;
    int sampleRateHz_ = 0;
    int channels_ = 0;
    std::int64_t totalFrames_ = -1;
    bool ended_ = false;
};

// Decodes the MPEG audio that findMpegAudio confirms in the regionBytes of
// the file that begin at regionStartBytes.
std::unique_ptr<Decoder> openMpegRegion(OpenFile& file, std::int64_t regionStartBytes,
                                        std::int64_t regionBytes) {
    const ReadAt read = readWithin(readerOf(file), regionStartBytes, regionBytes);
    const auto audio = findMpegAudio(read, regionBytes);
    if (!audio) return nullptr;
    auto decoder = std::make_unique<MpegDecoder>(file, regionStartBytes + audio->offsetBytes,
                                                 audio->endBytes - audio->offsetBytes,
                                                 audio->firstFrame.freeFormat);
    if (!decoder->open()) return nullptr;
    return decoder;
}

}  // namespace

std::unique_ptr<Decoder> openMpegDecoder(OpenFile& file) {
    return openMpegRegion(file, 0, file.sizeBytes());
}

std::unique_ptr<Decoder> openMpegWaveDecoder(OpenFile& file) {
    const auto payload = findMpegWavePayload(readerOf(file), file.sizeBytes());
    if (!payload) return nullptr;
    return openMpegRegion(file, payload->offsetBytes, payload->lengthBytes);
}

}  // namespace duetwave::decoding
