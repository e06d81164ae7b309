// The decoding layer's channels and calls. A stream is opened by the probe
// order of decoders/opendecoder.cpp, which refuses modules; a music module
// goes through libopenmpt at 44100 Hz unless asked otherwise. Files are read whole
// from their path: decoding from memory or from part of a file is refused as
// an illegal parameter. More than two channels fold into stereo by the rule
// in decoders/downmix.h. An I/O error while a file is read is neither the end
// of its data nor a sign of another format: the call throws it.
#include "core/decode/bass.h"

#include <QString>
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "core/decoders/decoder.h"
#include "core/floor/failure.h"

namespace duetwave {
namespace {

constexpr DWORD kVersion = (kBassInterfaceVersion << 16) | 0x0011;
constexpr DWORD kFailedDword = static_cast<DWORD>(-1);
constexpr QWORD kFailedQword = static_cast<QWORD>(-1);
// BASS_ChannelGetData takes option bits in the top of its length argument.
constexpr DWORD kDataFlagBits = 0xF0000000;
constexpr std::size_t kDecodeAheadFrames = 4096;
constexpr DWORD kMaxUpdatePeriodMs = 100;

// One decoding channel. It keeps one chunk decoded ahead, so that it knows
// whether data remains before it is asked for more.
class Channel {
  public:
    Channel(std::unique_ptr<OpenFile> file, std::unique_ptr<decoding::Decoder> decoder)
        : file_(std::move(file)),
          decoder_(std::move(decoder)),
          frameBytes_(static_cast<std::size_t>(decoder_->channels()) * sizeof(std::int16_t)),
          pending_(kDecodeAheadFrames * static_cast<std::size_t>(decoder_->channels())) {
        refill();
    }

    // False when not one frame decodes: then it is no stream at all.
    bool active() const { return pendingBytes() > 0; }
    const decoding::Decoder& decoder() const { return *decoder_; }
    QWORD positionBytes() const { return positionBytes_; }

    QWORD lengthBytes() const {
        const std::int64_t frames = decoder_->totalFrames();
        return frames < 0 ? kFailedQword : static_cast<QWORD>(frames) * frameBytes_;
    }

    // Copies whole frames, at most lengthBytes, and returns the bytes copied.
    DWORD read(void* into, DWORD lengthBytes) {
        auto* out = static_cast<std::uint8_t*>(into);
        std::size_t wantedBytes = lengthBytes / frameBytes_ * frameBytes_;
        std::size_t copiedBytes = 0;
        while (wantedBytes > 0 && active()) {
            const std::size_t countBytes = std::min(wantedBytes, pendingBytes());
            std::memcpy(out + copiedBytes,
                        reinterpret_cast<const std::uint8_t*>(pending_.data()) + pendingBeginBytes_,
                        countBytes);
            pendingBeginBytes_ += countBytes;
            copiedBytes += countBytes;
            wantedBytes -= countBytes;
            if (pendingBytes() == 0) refill();
        }
        positionBytes_ += copiedBytes;
        return static_cast<DWORD>(copiedBytes);
    }

  private:
    std::size_t pendingBytes() const { return pendingEndBytes_ - pendingBeginBytes_; }

    void refill() {
        const std::size_t frames = decoder_->readFrames(pending_.data(), kDecodeAheadFrames);
        pendingBeginBytes_ = 0;
        pendingEndBytes_ = frames * frameBytes_;
    }

    // The decoder reads from the file, so the file outlives it.
    std::unique_ptr<OpenFile> file_;
    std::unique_ptr<decoding::Decoder> decoder_;
    std::size_t frameBytes_;
    std::vector<std::int16_t> pending_;
    std::size_t pendingBeginBytes_ = 0;
    std::size_t pendingEndBytes_ = 0;
    QWORD positionBytes_ = 0;
};

class DecodingLayer final : public AudioLibrary {
  public:
    explicit DecodingLayer(FileLayer& files) : files_(files) {}

    DWORD BASS_GetVersion() override { return kVersion; }

    BOOL BASS_SetConfig(DWORD option, DWORD value) override {
        if (option != BASS_CONFIG_UPDATEPERIOD || value > kMaxUpdatePeriodMs) {
            return fail(BASS_ERROR_ILLPARAM);
        }
        return succeed(1);  // nothing plays here, so the period is only checked
    }

    BOOL BASS_Init(int device, DWORD, DWORD, void*, const void*) override {
        // Only the no-sound device (0) and the default (-1) exist: the layer decodes only.
        if (device != 0 && device != -1) return fail(BASS_ERROR_DEVICE);
        if (initialised_) return fail(BASS_ERROR_ALREADY);
        initialised_ = true;
        return succeed(1);
    }

    BOOL BASS_Free() override {
        if (!initialised_) return fail(BASS_ERROR_INIT);
        channels_.clear();
        initialised_ = false;
        return succeed(1);
    }

    int BASS_ErrorGetCode() override { return lastError_; }

    HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                  DWORD flags) override {
        std::unique_ptr<OpenFile> input = openInput(mem, file, offset, length, flags);
        if (!input) return 0;
        auto decoder = decoding::openStreamDecoder(*input);
        if (decoder) return addChannel(std::move(input), std::move(decoder));
        return fail(BASS_ERROR_FILEFORM);
    }

    HMUSIC BASS_MusicLoad(BOOL mem, const void* file, QWORD offset, DWORD length, DWORD flags,
                          DWORD freq) override {
        const int sampleRateHz = freq == 0 ? decoding::kModuleSampleRateHz : static_cast<int>(freq);
        // libopenmpt renders at these rates only.
        if (sampleRateHz < 8000 || sampleRateHz > 192000) return fail(BASS_ERROR_ILLPARAM);
        std::unique_ptr<OpenFile> input = openInput(mem, file, offset, length, flags);
        if (!input) return 0;
        auto decoder = decoding::openModuleDecoder(*input, sampleRateHz);
        if (!decoder) return fail(BASS_ERROR_FILEFORM);
        // The module is in memory now; its file is not needed any more.
        return addChannel(nullptr, std::move(decoder));
    }

    QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) override {
        Channel* channel = find(handle);
        if (!channel) return failWith(BASS_ERROR_HANDLE, kFailedQword);
        if (mode != BASS_POS_BYTE) return failWith(BASS_ERROR_ILLPARAM, kFailedQword);
        const QWORD lengthBytes = channel->lengthBytes();
        if (lengthBytes == kFailedQword) return failWith(BASS_ERROR_UNKNOWN, kFailedQword);
        return succeed(lengthBytes);
    }

    BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info) override {
        Channel* channel = find(handle);
        if (!channel) return fail(BASS_ERROR_HANDLE);
        if (!info) return fail(BASS_ERROR_ILLPARAM);
        const decoding::Decoder& decoder = channel->decoder();
        *info = BASS_CHANNELINFO{};
        info->freq = static_cast<DWORD>(decoder.sampleRateHz());
        info->chans = static_cast<DWORD>(decoder.channels());
        info->ctype = decoder.channelType();
        info->origres = static_cast<DWORD>(decoder.originalBitsPerSample());
        return succeed(1);
    }

    DWORD BASS_ChannelIsActive(DWORD handle) override {
        Channel* channel = find(handle);
        if (!channel) return failWith(BASS_ERROR_HANDLE, BASS_ACTIVE_STOPPED);
        return succeed(channel->active() ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED);
    }

    DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) override {
        Channel* channel = find(handle);
        if (!channel) return failWith(BASS_ERROR_HANDLE, kFailedDword);
        if (!buffer || (length & kDataFlagBits) != 0)
            return failWith(BASS_ERROR_ILLPARAM, kFailedDword);
        if (!channel->active()) return failWith(BASS_ERROR_ENDED, kFailedDword);
        return succeed(channel->read(buffer, length));
    }

    QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) override {
        Channel* channel = find(handle);
        if (!channel) return failWith(BASS_ERROR_HANDLE, kFailedQword);
        if (mode != BASS_POS_BYTE) return failWith(BASS_ERROR_ILLPARAM, kFailedQword);
        return succeed(channel->positionBytes());
    }

    std::optional<double> ChannelSkippedDamageSeconds(DWORD handle) override {
        Channel* channel = find(handle);
        if (!channel) return std::nullopt;
        const decoding::Decoder& decoder = channel->decoder();
        const decoding::SkippedDamage skipped = decoder.skippedDamage();
        if (!skipped.any()) return std::nullopt;
        return skipped.firstSkipSeconds(decoder.sampleRateHz());
    }

    BOOL BASS_ChannelFree(DWORD handle) override {
        if (channels_.erase(handle) == 0) return fail(BASS_ERROR_HANDLE);
        return succeed(1);
    }

  private:
    // Sets the error code and gives the failure value 0 of most calls.
    int fail(int error) {
        lastError_ = error;
        return 0;
    }

    template <typename T>
    T failWith(int error, T result) {
        lastError_ = error;
        return result;
    }

    template <typename T>
    T succeed(T result) {
        lastError_ = BASS_OK;
        return result;
    }

    Channel* find(DWORD handle) {
        const auto it = channels_.find(handle);
        return it == channels_.end() ? nullptr : it->second.get();
    }

    // This layer reads whole files only: decoding from memory or from a part
    // of a file is refused as an illegal parameter. A file that cannot be
    // opened gives BASS_ERROR_FILEOPEN.
    std::unique_ptr<OpenFile> openInput(BOOL mem, const void* file, QWORD offset, QWORD length,
                                        DWORD flags) {
        if (!initialised_) return failWith(BASS_ERROR_INIT, nullptr);
        if (mem || offset != 0 || length != 0) return failWith(BASS_ERROR_ILLPARAM, nullptr);
        if (!file) return failWith(BASS_ERROR_FILEOPEN, nullptr);
        const QString path = (flags & BASS_UNICODE)
                                 ? QString::fromUtf16(static_cast<const char16_t*>(file))
                                 : QString::fromLocal8Bit(static_cast<const char*>(file));
        if (path.isEmpty()) return failWith(BASS_ERROR_FILEOPEN, nullptr);
        try {
            return files_.openForReading(path);
        } catch (const RuntimeFailure&) {
            return failWith(BASS_ERROR_FILEOPEN, nullptr);
        }
    }

    DWORD addChannel(std::unique_ptr<OpenFile> file, std::unique_ptr<decoding::Decoder> decoder) {
        auto channel = std::make_unique<Channel>(std::move(file), std::move(decoder));
        // Decoders often end quietly on data they cannot read: a file of which
        // not one frame decodes is no stream.
        if (!channel->active()) return fail(BASS_ERROR_FILEFORM);
        do {
            ++lastHandle_;
        } while (lastHandle_ == 0 || channels_.contains(lastHandle_));
        channels_.emplace(lastHandle_, std::move(channel));
        return succeed(lastHandle_);
    }

    FileLayer& files_;
    bool initialised_ = false;
    int lastError_ = BASS_OK;
    DWORD lastHandle_ = 0;
    std::map<DWORD, std::unique_ptr<Channel>> channels_;
};

}  // namespace

std::unique_ptr<AudioLibrary> makeDecodingLayer(FileLayer& files) {
    return std::make_unique<DecodingLayer>(files);
}

}  // namespace duetwave
