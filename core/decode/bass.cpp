// The decoding layer's channels and calls. A stream is opened by the probe
// order of decoders/opendecoder.cpp, which refuses modules; a music module
// goes through libopenmpt at 44100 Hz unless asked otherwise. Files are read whole
// from their path: decoding from memory or from part of a file is refused as
// an illegal parameter. More than two channels fold into stereo by the rule
// in ffmpeg/downmix.h. An I/O error while a file is read is neither the end
// of its data nor a sign of another format: the call throws it.
#include "core/decode/bass.h"

#include <QString>
#include <algorithm>
#include <map>
#include <optional>

#include "core/decoders/decodedinput.h"
#include "core/floor/failure.h"

namespace duetwave {
namespace {

constexpr DWORD kVersion = (kBassInterfaceVersion << 16) | 0x0011;
constexpr DWORD kFailedDword = static_cast<DWORD>(-1);
constexpr QWORD kFailedQword = static_cast<QWORD>(-1);
// BASS_ChannelGetData takes option bits in the top of its length argument.
constexpr DWORD kDataFlagBits = 0xF0000000;
constexpr DWORD kMaxUpdatePeriodMs = 100;

// One decoding channel: an input and how far it has been read.
class Channel {
  public:
    explicit Channel(std::unique_ptr<DecodedInput> input)
        : input_(std::move(input)),
          frameBytes_(static_cast<std::size_t>(input_->format().channels) * sizeof(std::int16_t)) {}

    bool active() const { return input_->hasMore(); }
    const decoding::Decoder& decoder() const { return input_->decoder(); }
    QWORD positionBytes() const { return positionBytes_; }

    QWORD lengthBytes() const {
        const std::int64_t frames = input_->totalFrames();
        return frames < 0 ? kFailedQword : static_cast<QWORD>(frames) * frameBytes_;
    }

    // Copies whole frames, at most lengthBytes, and returns the bytes copied.
    DWORD read(void* into, DWORD lengthBytes) {
        const std::size_t frames =
            input_->read(static_cast<std::int16_t*>(into), lengthBytes / frameBytes_);
        positionBytes_ += frames * frameBytes_;
        return static_cast<DWORD>(frames * frameBytes_);
    }

  private:
    std::unique_ptr<DecodedInput> input_;
    std::size_t frameBytes_;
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
        return openChannel(mem, file, offset, length, flags, decoding::openStreamDecoder,
                           DecodedInput::FileUse::WhileDecoding);
    }

    HMUSIC BASS_MusicLoad(BOOL mem, const void* file, QWORD offset, DWORD length, DWORD flags,
                          DWORD freq) override {
        const int sampleRateHz = freq == 0 ? decoding::kModuleSampleRateHz : static_cast<int>(freq);
        // libopenmpt renders at these rates only.
        if (sampleRateHz < 8000 || sampleRateHz > 192000) return fail(BASS_ERROR_ILLPARAM);
        // The module is in memory once open; its file is not needed any more.
        return openChannel(
            mem, file, offset, length, flags,
            [sampleRateHz](OpenFile& input) {
                return decoding::openModuleDecoder(input, sampleRateHz);
            },
            DecodedInput::FileUse::AtOpeningOnly);
    }

    std::optional<RuntimeFailure> lastRefusal() const override { return lastRefusal_; }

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

    std::optional<double> skippedDamageSeconds(DWORD handle) override {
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
    // opened gives BASS_ERROR_FILEOPEN, one that is not audio of the kind
    // asked for BASS_ERROR_FILEFORM; either keeps its reason.
    DWORD openChannel(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags,
                      const DecodedInput::OpenDecoder& openDecoder, DecodedInput::FileUse use) {
        lastRefusal_.reset();
        if (!initialised_) return fail(BASS_ERROR_INIT);
        if (mem || offset != 0 || length != 0) return fail(BASS_ERROR_ILLPARAM);
        if (!file) return fail(BASS_ERROR_FILEOPEN);
        const QString path = (flags & BASS_UNICODE)
                                 ? QString::fromUtf16(static_cast<const char16_t*>(file))
                                 : QString::fromLocal8Bit(static_cast<const char*>(file));
        if (path.isEmpty()) return fail(BASS_ERROR_FILEOPEN);
        DecodedInput::Opening opening = DecodedInput::tryOpen(files_, path, openDecoder, use);
        if (!opening.input) {
            lastRefusal_ = std::move(opening.refusal);
            return fail(opening.fileOpened ? BASS_ERROR_FILEFORM : BASS_ERROR_FILEOPEN);
        }
        do {
            ++lastHandle_;
        } while (lastHandle_ == 0 || channels_.contains(lastHandle_));
        channels_.emplace(lastHandle_, std::make_unique<Channel>(std::move(opening.input)));
        return succeed(lastHandle_);
    }

    FileLayer& files_;
    bool initialised_ = false;
    int lastError_ = BASS_OK;
    DWORD lastHandle_ = 0;
    std::map<DWORD, std::unique_ptr<Channel>> channels_;
    std::optional<RuntimeFailure> lastRefusal_;
};

}  // namespace

std::unique_ptr<AudioLibrary> makeDecodingLayer(FileLayer& files) {
    return std::make_unique<DecodingLayer>(files);
}

}  // namespace duetwave
