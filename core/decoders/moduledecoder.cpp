// Tracker modules through libopenmpt, rendered in stereo and played once
// through: no looping, no fade-out past the song's end.
#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "core/decoders/decoder.h"

namespace duetwave::decoding {
namespace {

class ModuleDecoder final : public Decoder {
  public:
    ModuleDecoder(const std::vector<std::byte>& data, int sampleRateHz)
        : sampleRateHz_(sampleRateHz), module_(data, silentLog_) {
        module_.set_repeat_count(0);
        module_.ctl_set_text("play.at_end", "stop");
        // Rendering stays reproducible: the same file always gives the same PCM.
        module_.ctl_set_integer("dither", 0);
        totalFrames_ = std::llround(module_.get_duration_seconds() * sampleRateHz_);
    }

    int sampleRateHz() const override { return sampleRateHz_; }
    int channels() const override { return 2; }
    int originalBitsPerSample() const override { return 0; }
    std::uint32_t channelType() const override { return kChannelTypeModule; }
    std::int64_t totalFrames() const override { return totalFrames_; }

    SkippedDamage skippedDamage() const override { return skipped_; }

    std::size_t readFrames(std::int16_t* interleaved, std::size_t maxFrames) override {
        if (skipped_.any()) return 0;
        try {
            const std::size_t frames =
                module_.read_interleaved_stereo(sampleRateHz_, maxFrames, interleaved);
            renderedFrames_ += static_cast<std::int64_t>(frames);
            return frames;
        } catch (const std::exception&) {
            // Nothing follows what libopenmpt cannot render: the rest is skipped.
            skipped_.note(renderedFrames_);
            return 0;
        }
    }

  private:
    int sampleRateHz_;
    std::int64_t renderedFrames_ = 0;
    SkippedDamage skipped_;
    std::ostream silentLog_{nullptr};  // must outlive the module, which logs to it
    openmpt::module module_;
    std::int64_t totalFrames_ = -1;
};

bool probedAsModule(const std::uint8_t* header, std::size_t headerBytes,
                    std::int64_t fileSizeBytes) {
    try {
        return openmpt::probe_file_header(openmpt::probe_file_header_flags_default2, header,
                                          headerBytes, static_cast<std::uint64_t>(fileSizeBytes)) ==
               openmpt::probe_file_header_result_success;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool hasModuleHeader(OpenFile& file) {
    const std::int64_t fileSizeBytes = file.sizeBytes();
    if (fileSizeBytes <= 0 || fileSizeBytes > kMaxModuleFileBytes) return false;
    std::vector<std::uint8_t> header(
        std::min<std::size_t>(static_cast<std::size_t>(fileSizeBytes),
                              openmpt::probe_file_header_get_recommended_size()));
    header.resize(static_cast<std::size_t>(file.readAt(0, header)));
    return probedAsModule(header.data(), header.size(), fileSizeBytes);
}

std::unique_ptr<Decoder> openModuleDecoder(OpenFile& file, int sampleRateHz) {
    const std::int64_t fileSizeBytes = file.sizeBytes();
    if (fileSizeBytes <= 0 || fileSizeBytes > kMaxModuleFileBytes) return nullptr;
    std::vector<std::byte> data;
    try {
        data.resize(static_cast<std::size_t>(fileSizeBytes));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // A read that fails is raised as it is; only what libopenmpt says decides the format.
    const std::int64_t got =
        file.readAt(0, {reinterpret_cast<std::uint8_t*>(data.data()), data.size()});
    if (got != fileSizeBytes) return nullptr;
    try {
        // The loaders take almost anything once asked; the header probe is the strict gate.
        const std::size_t probeBytes =
            std::min(data.size(), openmpt::probe_file_header_get_recommended_size());
        if (!probedAsModule(reinterpret_cast<const std::uint8_t*>(data.data()), probeBytes,
                            fileSizeBytes)) {
            return nullptr;
        }
        return std::make_unique<ModuleDecoder>(data, sampleRateHz);
    } catch (const std::exception&) {
        return nullptr;  // not a module libopenmpt can load, or out of memory
    }
}

}  // namespace duetwave::decoding
