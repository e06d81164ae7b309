// An input file as the decoder that takes it delivers it: the first stage of
// the streamed mix, and the words for an input the program cannot use.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "core/decoders/decoder.h"
#include "core/files/filelayer.h"
#include "core/floor/failure.h"
#include "core/pipeline/pcmstream.h"

namespace duetwave {

class DecodedInput final : public PcmStream {
  public:
    // Throws RuntimeFailure of kind UnreadableInput when the file cannot be
    // opened (with the system's reason), no decoder takes it, or not one
    // frame of it decodes (as the decoding layer refuses such a file).
    static std::unique_ptr<DecodedInput> open(FileLayer& files, const QString& path);

    PcmFormat format() const override { return format_; }
    std::int64_t totalFrames() const override { return decoder_->totalFrames(); }
    std::size_t read(std::int16_t* interleaved, std::size_t maxFrames) override;

  private:
    DecodedInput(std::unique_ptr<OpenFile> file, std::unique_ptr<decoding::Decoder> decoder);

    // The decoder reads from the file, so the file outlives it.
    std::unique_ptr<OpenFile> file_;
    std::unique_ptr<decoding::Decoder> decoder_;
    PcmFormat format_;
    std::vector<std::int16_t> firstBlock_;  // decoded at the opening, not yet read
    std::size_t firstBlockRead_ = 0;
};

// The failure for an input that no decoder takes, or that cannot be opened:
// the second gives the system's reason, found by opening it.
RuntimeFailure unreadableInput(FileLayer& files, const QString& path);

// The failure for an input that decodes to more than a WAV file can hold.
RuntimeFailure inputTooLong(const QString& path);

}  // namespace duetwave
