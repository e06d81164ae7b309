// WAV, AIFF, FLAC, Ogg Vorbis, Opus and the rest through libsndfile. Its own
// MPEG support is shut out: raw MPEG goes through the strict probe only.
#include <sndfile.h>
#include <sys/types.h>

#include <optional>
#include <vector>

#include "mixing/decoders/decoder.h"
#include "mixing/decoders/downmix.h"

namespace duetwave::decoding {
namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

bool isMpeg(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG || subtype == SF_FORMAT_MPEG_LAYER_I ||
           subtype == SF_FORMAT_MPEG_LAYER_II || subtype == SF_FORMAT_MPEG_LAYER_III;
}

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
    SndfileDecoder(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {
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
    DWORD channelType() const override { return kChannelTypeSndfile; }
    std::int64_t totalFrames() const override {
        return info_.frames >= 0 && info_.frames < SF_COUNT_MAX ? info_.frames : -1;
    }

    std::size_t readFrames(std::int16_t* interleaved, std::size_t maxFrames) override {
        if (!downmix_) {
            const sf_count_t got =
                sf_readf_short(file_.get(), interleaved, static_cast<sf_count_t>(maxFrames));
            return got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        wideFrames_.resize(maxFrames * static_cast<std::size_t>(info_.channels));
        const sf_count_t got =
            sf_readf_short(file_.get(), wideFrames_.data(), static_cast<sf_count_t>(maxFrames));
        if (got <= 0) return 0;
        downmix_->fold(wideFrames_.data(), static_cast<std::size_t>(got), interleaved);
        return static_cast<std::size_t>(got);
    }

  private:
    std::unique_ptr<SNDFILE, SndfileCloser> file_;
    SF_INFO info_;
    std::optional<StereoDownmix> downmix_;
    std::vector<std::int16_t> wideFrames_;
};

}  // namespace

std::unique_ptr<Decoder> openSndfileDecoder(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return nullptr;
    SF_INFO info{};
    SNDFILE* raw = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!raw) return nullptr;
    std::unique_ptr<SNDFILE, SndfileCloser> file(raw);
    if (isMpeg(info.format) || info.channels < 1 || info.samplerate < 1) return nullptr;
    // Float data beyond full scale is clipped instead of wrapping around.
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return std::make_unique<SndfileDecoder>(file.release(), info);
}

}  // namespace duetwave::decoding
