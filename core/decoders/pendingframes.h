// Decoded frames waiting to be handed out, for decoders that decode a whole
// codec frame at a time and are asked for any number of frames.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace duetwave::decoding {

class PendingFrames {
  public:
    void setChannels(int channels) { channels_ = static_cast<std::size_t>(channels); }

    // The buffer to put the next decoded frames in, interleaved; it replaces
    // whatever was pending.
    std::vector<std::int16_t>& refill() {
        begin_ = 0;
        return samples_;
    }

    std::size_t framesLeft() const { return (samples_.size() - begin_) / channels_; }

    // Copies up to maxFrames frames into `into`, asking decodeMore to refill
    // the buffer whenever it runs dry, until it answers false (the end).
    template <typename DecodeMore>
    std::size_t read(std::int16_t* into, std::size_t maxFrames, DecodeMore decodeMore) {
        std::size_t doneFrames = 0;
        while (doneFrames < maxFrames) {
            if (begin_ == samples_.size()) {
                if (!decodeMore()) break;
                continue;
            }
            const std::size_t count =
                std::min((samples_.size() - begin_) / channels_, maxFrames - doneFrames);
            std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(begin_), count * channels_,
                        into + doneFrames * channels_);
            begin_ += count * channels_;
            doneFrames += count;
        }
        return doneFrames;
    }

  private:
    std::size_t channels_ = 1;
    std::vector<std::int16_t> samples_;
    std::size_t begin_ = 0;
};

}  // namespace duetwave::decoding
