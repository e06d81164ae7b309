// The mixing rule, value by value: each input at half its value, the halves
// summed. Halving truncates toward zero, so the sum lies in -32768..32766 and
// can neither overflow nor need clipping. The merge of WAV files and the
// streamed mix both mix through it; the streamed mix may also set each
// input's level, and then saturates the sum.
#pragma once

#include <cstddef>
#include <cstdint>

namespace duetwave {

inline constexpr std::size_t kMixBlockValues = 256;

// A fixed count of distinct buffers lets the compiler mix many values per
// instruction.
inline void mixBlock(const std::int16_t* __restrict first, const std::int16_t* __restrict second,
                     std::int16_t* __restrict mixed) {
    for (std::size_t i = 0; i < kMixBlockValues; ++i) {
        mixed[i] = static_cast<std::int16_t>(first[i] / 2 + second[i] / 2);
    }
}

inline void mixValues(const std::int16_t* first, const std::int16_t* second, std::int16_t* mixed,
                      std::size_t count) {
    std::size_t at = 0;
    for (; at + kMixBlockValues <= count; at += kMixBlockValues) {
        mixBlock(first + at, second + at, mixed + at);
    }
    for (; at < count; ++at) {
        mixed[at] = static_cast<std::int16_t>(first[at] / 2 + second[at] / 2);
    }
}

// Each input's level in dB against the mix above: 0 is its halving, exactly;
// -6 about halves that input again, +6 takes it at about its full value.
struct MixLevels {
    double firstDb = 0;
    double secondDb = 0;

    bool operator==(const MixLevels&) const = default;
    bool areTheWindows() const { return firstDb == 0 && secondDb == 0; }
};

// What saturation cost a mix: the values held at the 16-bit limits, and how
// far the loudest sum went past them.
struct MixClipping {
    std::int64_t clippedValues = 0;
    // The loudest sum against the limit it passed, with one value to spare
    // for rounding, so that lowering both levels by lowerByDb() keeps every
    // sum within the limits.
    double worstRatio = 1;

    double lowerByDb() const;
    // Takes in what another count saw; two counts of one mix that read
    // different lengths of it are its longer count.
    void takeLarger(const MixClipping& other);
};

// The rule at any levels. An input at 0 dB gives its halving, truncated as
// above; one at another level its value scaled. The sum is rounded to the
// nearest value and saturated at the limits rather than wrapped. At 0 dB for
// both this is the rule above, value for value, and nothing ever clips.
class LevelledMix {
  public:
    explicit LevelledMix(const MixLevels& levels = {});

    // Mixes count values; the clipped ones are counted into clipping, where
    // there is one.
    void mix(const std::int16_t* first, const std::int16_t* second, std::int16_t* mixed,
             std::size_t count, MixClipping* clipping) const;

  private:
    bool windows_;
    bool firstHalved_;
    bool secondHalved_;
    double firstFactor_;
    double secondFactor_;
};

}  // namespace duetwave
