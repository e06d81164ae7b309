// An input file as the decoder that takes it delivers it: the first stage of
// the streamed mix, and the words for an input the program cannot use.
#pragma once

#include <QString>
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
    // Throws RuntimeFailure of kind UnreadableInput when the file cannot be
    // opened (with the system's reason), no decoder takes it, or not one
    // frame of it decodes (as the decoding layer refuses such a file).
    // Damage skipped on the way is noted in `skipped`, where there is one.
    static std::unique_ptr<DecodedInput> open(FileLayer& files, const QString& path,
                                              SkippedDamageLog* skipped = nullptr);

    PcmFormat format() const override { return format_; }
    std::int64_t totalFrames() const override { return decoder_->totalFrames(); }
    std::size_t read(std::int16_t* interleaved, std::size_t maxFrames) override;

  private:
    DecodedInput(std::unique_ptr<OpenFile> file, std::unique_ptr<decoding::Decoder> decoder);
    std::size_t decode(std::int16_t* interleaved, std::size_t maxFrames);

    // The decoder reads from the file, so the file outlives it.
    std::unique_ptr<OpenFile> file_;
    std::unique_ptr<decoding::Decoder> decoder_;
    PcmFormat format_;
    std::vector<std::int16_t> firstBlock_;  // decoded at the opening, not yet read
    std::size_t firstBlockRead_ = 0;
    QString path_;
    SkippedDamageLog* skippedLog_ = nullptr;
    bool skipNoted_ = false;
};

// The failure for an input that no decoder takes, or that cannot be opened:
// the second gives the system's reason, found by opening it.
RuntimeFailure unreadableInput(FileLayer& files, const QString& path);

// The failure for an input that decodes to more than a WAV file can hold.
RuntimeFailure inputTooLong(const QString& path);

}  // namespace duetwave
