// Reading and writing little-endian integers, as RIFF files and tags store them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace duetwave {

inline void putLittleEndian32(std::uint8_t* at, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    at[0] = static_cast<std::uint8_t>(bits);
    at[1] = static_cast<std::uint8_t>(bits >> 8);
    at[2] = static_cast<std::uint8_t>(bits >> 16);
    at[3] = static_cast<std::uint8_t>(bits >> 24);
}

inline void putLittleEndian16(std::uint8_t* at, std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    at[0] = static_cast<std::uint8_t>(bits);
    at[1] = static_cast<std::uint8_t>(bits >> 8);
}

// The values as a WAV file holds them: in place where that is how this
// processor keeps them, else put in that order, in place too.
inline std::span<const std::uint8_t> littleEndianBytes(std::int16_t* values, std::size_t count) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(values);
    if constexpr (std::endian::native != std::endian::little) {
        for (std::size_t i = 0; i < count; ++i) putLittleEndian16(bytes + 2 * i, values[i]);
    }
    return {bytes, count * 2};
}

inline std::int32_t getLittleEndian32(const std::uint8_t* at) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
        (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24));
}

inline std::int16_t getLittleEndian16(const std::uint8_t* at) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
}

inline std::uint32_t getLittleEndianU32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(getLittleEndian32(at));
}

inline std::uint16_t getLittleEndianU16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(getLittleEndian16(at));
}

}  // namespace duetwave
