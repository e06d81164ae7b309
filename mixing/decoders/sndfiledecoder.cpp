// WAV, AIFF, FLAC, Ogg Vorbis, Opus and the rest through libsndfile. Its own
// MPEG support is shut out: raw MPEG goes through the strict probe only.
#include <sndfile.h>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "mixing/decoders/decoder.h"
#include "mixing/decoders/downmix.h"

namespace duetwave::decoding {
namespace {

// Lets a unique_ptr own an SNDFILE handle, so sf_close runs whether the opening attempt is dropped
// or the decoder is destroyed.
struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// libsndfile reads through these. A failed read is kept, to be raised once
// libsndfile has returned, rather than passed off to it as the end of the file.
struct SndfileSource {
    // Not owned: it points at the caller's OpenFile, which must outlive both the SNDFILE handle
    // and the decoder.
    OpenFile* file = nullptr;
    // The only read position libsndfile sees. Only sourceSeek and sourceRead move it, and each
    // read passes it to readAt.
    sf_count_t positionBytes = 0;
    std::exception_ptr failure;

    void raiseFailure() {
        // std::exchange clears the stored exception as it is rethrown, so one failure is raised
        // once only.
        if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    }
};

// Returns -1 to libsndfile when sizeBytes throws, and keeps the exception for raiseFailure.
sf_count_t sourceLength(void* handle) {
    auto* source = static_cast<SndfileSource*>(handle);
    try {
        return source->file->sizeBytes();
    } catch (...) {
        source->failure = std::current_exception();
        return -1;
    }
}

// Makes the target absolute from whence. For example, position 100 with SEEK_CUR and offset -40
// gives 60. A negative target, or a failed length for SEEK_END, returns -1 and leaves the position
// unchanged. A target past the end is accepted, and the next read then returns 0.
sf_count_t sourceSeek(sf_count_t offset, int whence, void* handle) {
    auto* source = static_cast<SndfileSource*>(handle);
    sf_count_t target = offset;
    if (whence == SEEK_CUR) target += source->positionBytes;
    if (whence == SEEK_END) {
        const sf_count_t length = sourceLength(handle);
        if (length < 0) return -1;
        target += length;
    }
    if (target < 0) return -1;
    source->positionBytes = target;
    return target;
}

// At the end of the file readAt returns a short count, which is passed on. A thrown failure
// returns 0, which libsndfile takes as the end, and the exception is kept for raiseFailure.
sf_count_t sourceRead(void* into, sf_count_t countBytes, void* handle) {
    auto* source = static_cast<SndfileSource*>(handle);
    if (countBytes <= 0) return 0;
    try {
        const std::int64_t got = source->file->readAt(
            source->positionBytes,
            {static_cast<std::uint8_t*>(into), static_cast<std::size_t>(countBytes)});
        source->positionBytes += got;
        return got;
    } catch (...) {
        source->failure = std::current_exception();
        return 0;
    }
}

sf_count_t sourceWrite(const void*, sf_count_t, void*) {
    return 0;  // decoding only
}

sf_count_t sourceTell(void* handle) {
    return static_cast<SndfileSource*>(handle)->positionBytes;
}

// True for an MPEG container or any MPEG layer subtype, so libsndfile's MPEG decoding is refused
// even inside another container.
bool isMpeg(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || subtype == SF_FORMAT_MPEG_LAYER_I ||
           subtype == SF_FORMAT_MPEG_LAYER_II || subtype == SF_FORMAT_MPEG_LAYER_III;
}

// Any subtype not listed, such as a compressed one, reports 0 bits.
int bitsOf(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return 8;
        case SF_FORMAT_PCM_16:
            return 16;
        case SF_FORMAT_PCM_24:
            return 24;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 32;
        case SF_FORMAT_DOUBLE:
            return 64;
        default:
            return 0;
    }
}

class SndfileDecoder final : public Decoder {
  public:
    SndfileDecoder(std::unique_ptr<SndfileSource> source, SNDFILE* file, const SF_INFO& info)
        : source_(std::move(source)), file_(file), info_(info) {
        // Sources wider than kMaxOutputChannels get a StereoDownmix. When libsndfile has no
        // channel map, an empty position list is passed instead.
        if (info_.channels > kMaxOutputChannels) {
            std::vector<int> positions(static_cast<std::size_t>(info_.channels));
            const bool hasMap =
                sf_command(file, SFC_GET_CHANNEL_MAP_INFO, positions.data(),
                           static_cast<int>(positions.size() * sizeof(int))) == SF_TRUE;
            if (!hasMap) positions.clear();
            downmix_.emplace(info_.channels, positions);
        }
    }

    int sampleRateHz() const override { return info_.samplerate; }
    int channels() const override { return downmix_ ? kMaxOutputChannels : info_.channels; }
    int originalBitsPerSample() const override { return bitsOf(info_.format); }
    std::uint32_t channelType() const override { return kChannelTypeSndfile; }
    // Both negative counts and SF_COUNT_MAX are reported as -1, the unknown length.
    std::int64_t totalFrames() const override {
        return info_.frames >= 0 && info_.frames < SF_COUNT_MAX ? info_.frames : -1;
    }

    // With no downmix, libsndfile writes straight into the caller's buffer, which must hold
    // maxFrames times channels() samples. raiseFailure runs before the count is used, so a read
    // error is not taken as the end of the file.
    std::size_t readFrames(std::int16_t* interleaved, std::size_t maxFrames) override {
        if (!downmix_) {
            const sf_count_t got =
                sf_readf_short(file_.get(), interleaved, static_cast<sf_count_t>(maxFrames));
            source_->raiseFailure();
            return got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        // The scratch buffer holds the full source width, for example 6 channels times maxFrames.
        // fold then writes only the got frames into the caller's buffer.
        wideFrames_.resize(maxFrames * static_cast<std::size_t>(info_.channels));
        const sf_count_t got =
            sf_readf_short(file_.get(), wideFrames_.data(), static_cast<sf_count_t>(maxFrames));
        source_->raiseFailure();
        if (got <= 0) return 0;
        downmix_->fold(wideFrames_.data(), static_cast<std::size_t>(got), interleaved);
        return static_cast<std::size_t>(got);
    }

  private:
    std::unique_ptr<SndfileSource> source_;  // file_ reads through it, so it outlives file_
    std::unique_ptr<SNDFILE, SndfileCloser> file_;
    SF_INFO info_;
    std::optional<StereoDownmix> downmix_;
    std::vector<std::int16_t> wideFrames_;
};

}  // namespace

// The stored exception is raised before the null check, so an I/O failure while probing surfaces
// as that exception rather than as a nullptr answer meaning the file is not this decoder's. MPEG
// content, zero channels and a zero sample rate also return nullptr.
std::unique_ptr<Decoder> openSndfileDecoder(OpenFile& file) {
    auto source = std::make_unique<SndfileSource>();
    source->file = &file;
    SF_INFO info{};
    SF_VIRTUAL_IO calls{sourceLength, sourceSeek, sourceRead, sourceWrite, sourceTell};
    SNDFILE* raw = sf_open_virtual(&calls, SFM_READ, &info, source.get());
    std::unique_ptr<SNDFILE, SndfileCloser> opened(raw);
    source->raiseFailure();
    if (!opened) return nullptr;
    if (isMpeg(info.format) || info.channels < 1 || info.samplerate < 1) return nullptr;
    // Float data beyond full scale is clipped instead of wrapping around.
    sf_command(opened.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // release hands the handle to the decoder. The source moves with it, so libsndfile's user-data
    // pointer stays valid.
    return std::make_unique<SndfileDecoder>(std::move(source), opened.release(), info);
}

}  // namespace duetwave::decoding
