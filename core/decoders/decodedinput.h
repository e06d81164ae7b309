// An input file as the decoder that takes it delivers it: the one door to the
// decoders, through which both the streamed mix and the decoding layer's
// channels read, and the words for an input the program cannot use.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/decoders/decoder.h"
#include "core/files/filelayer.h"
#include "core/floor/failure.h"
#include "core/pipeline/pcmstream.h"

namespace duetwave {

// Where decoding first skipped damaged data in each input: once per input,
// however many decoders read it (a segmented encode reads each input several
// times over, on several threads), at the first position any of them saw.
class SkippedDamageLog {
  public:
    void note(const QString& path, double atSeconds);
    // Seconds of the input's decoded audio before the first skip; nothing
    // where none was noted.
    std::optional<double> firstSkipSeconds(const QString& path) const;

  private:
    mutable std::mutex mutex_;
    std::map<QString, double> firstSkipSeconds_;
};

class DecodedInput final : public PcmStream {
  public:
    // Which decoders may take the file: nothing when none does.
    using OpenDecoder = std::function<std::unique_ptr<decoding::Decoder>(OpenFile&)>;
    // Whether the decoder reads from the file as it decodes, or has taken
    // all it needs at the opening (a module), so that the file may close.
    enum class FileUse { WhileDecoding, AtOpeningOnly };

    // The input, or why the file is none: the refusal is of kind
    // UnreadableInput, with the system's reason when the file could not be
    // opened (then fileOpened is false), else because no decoder takes it or
    // not one frame of it decodes. An I/O error or damage met while the first
    // frames decode is no refusal: it throws.
    struct Opening {
        std::unique_ptr<DecodedInput> input;
        std::optional<RuntimeFailure> refusal;
        bool fileOpened = false;
    };
    // Damage skipped on the way is noted in `skipped`, where there is one.
    static Opening tryOpen(FileLayer& files, const QString& path, const OpenDecoder& openDecoder,
                           FileUse use = FileUse::WhileDecoding,
                           SkippedDamageLog* skipped = nullptr);

    // Any input the program reads; throws the refusal.
    static std::unique_ptr<DecodedInput> open(FileLayer& files, const QString& path,
                                              SkippedDamageLog* skipped = nullptr);

    PcmFormat format() const override { return format_; }
    std::int64_t totalFrames() const override { return decoder_->totalFrames(); }
    std::size_t read(std::int16_t* interleaved, std::size_t maxFrames) override;
    // Where the decoder can start further on exactly, it does; what it
    // passes over so is not looked at for damage: the reader that reads the
    // input from its start sees that.
    std::int64_t skip(std::int64_t frameCount) override;

    // Whether a frame remains: one block is always decoded ahead, so this is
    // known before the next read.
    bool hasMore() const { return aheadRead_ < ahead_.size(); }
    const decoding::Decoder& decoder() const { return *decoder_; }

  private:
    DecodedInput(std::unique_ptr<OpenFile> file, std::unique_ptr<decoding::Decoder> decoder);
    std::size_t decode(std::int16_t* interleaved, std::size_t maxFrames);

    void decodeAhead();

    // The decoder reads from the file, so the file outlives it.
    std::unique_ptr<OpenFile> file_;
    std::unique_ptr<decoding::Decoder> decoder_;
    PcmFormat format_;
    std::vector<std::int16_t> ahead_;  // decoded, not yet read
    std::size_t aheadRead_ = 0;
    QString path_;
    SkippedDamageLog* skippedLog_ = nullptr;
    bool skipNoted_ = false;
};

// The reason given for an input that no decoder takes.
inline constexpr char kNotReadableAudioReason[] = "not audio that Duetwave can read";

// The failure for an input that no decoder takes.
RuntimeFailure notReadableAudio(const QString& path);

// The failure for an input that decodes to more than a WAV file can hold.
RuntimeFailure inputTooLong(const QString& path);

}  // namespace duetwave
