// The mixing rule, value by value: each input at half its value, the halves
// summed. Halving truncates toward zero, so the sum lies in -32768..32766 and
// can neither overflow nor need clipping. The merge of WAV files and the
// streamed mix both mix through it.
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

}  // namespace duetwave
