/*
 * Strips tags off the end of a file one at a time, working from the back. Each finder checks
 * whether a tag of its kind ends at the current end and returns where that tag begins.
 * audioEndBeforeTags moves the end there and asks again. TailReader refuses any read that begins
 * before startBytes, so no tag may reach back into the audio.
 */
#include "core/decoders/trailingtags.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/decoders/id3v2size.h"
#include "core/floor/byteorder.h"

namespace duetwave {
namespace {

constexpr std::int64_t kId3v1Bytes = 128;
constexpr std::int64_t kId3v1ExtendedBytes = 227;  // the "TAG+" block before an ID3v1 tag
constexpr std::int64_t kApeFooterBytes = 32;
constexpr std::uint32_t kApeHasHeader = 0x80000000u;
constexpr std::int64_t kLyrics3v2TrailerBytes = 15;  // six digits of size and "LYRICS200"
constexpr std::int64_t kLyrics3v1MaxBytes = 5100 + 20;
// Files do not carry more tags than this at their end; the bound keeps a file
// made of nothing but tag markers from costing more than a few reads.
constexpr int kMaxTrailingTags = 16;

class TailReader {
  public:
    TailReader(const ReadAt& readAt, std::int64_t startBytes)
        : readAt_(readAt), startBytes_(startBytes) {}

    // countBytes bytes at offset, when all of them lie at or after the start.
    std::optional<std::vector<std::uint8_t>> read(std::int64_t offset,
                                                  std::int64_t countBytes) const {
        // A tag whose computed start lies before the audio's start fails here, as does a zero or
        // negative count.
        if (offset < startBytes_ || countBytes <= 0) return std::nullopt;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(countBytes));
        // A short read, where the file ends before countBytes, counts as no bytes at all.
        if (readAt_(offset, bytes) != bytes.size()) return std::nullopt;
        return bytes;
    }

    bool holds(std::int64_t offset, std::string_view text) const {
        const auto bytes = read(offset, static_cast<std::int64_t>(text.size()));
        return bytes && std::memcmp(bytes->data(), text.data(), text.size()) == 0;
    }

    std::int64_t startBytes() const { return startBytes_; }

  private:
    const ReadAt& readAt_;
    std::int64_t startBytes_;
};

// Each returns where the tag that ends at endBytes begins, or nothing.

std::optional<std::int64_t> id3v1Start(const TailReader& tail, std::int64_t endBytes) {
    const std::int64_t start = endBytes - kId3v1Bytes;
    if (!tail.holds(start, "TAG")) return std::nullopt;
    // The extended block counts only if "TAG+" stands exactly 227 bytes before the plain tag. For
    // a tag ending at 1000, the plain tag starts at 872 and the extended block at 645.
    const std::int64_t extended = start - kId3v1ExtendedBytes;
    return tail.holds(extended, "TAG+") ? extended : start;
}

std::optional<std::int64_t> apeStart(const TailReader& tail, std::int64_t endBytes) {
    const auto footer = tail.read(endBytes - kApeFooterBytes, kApeFooterBytes);
    if (!footer || std::memcmp(footer->data(), "APETAGEX", 8) != 0) return std::nullopt;
    // The size counts the items and the footer, never the header.
    const std::int64_t tagBytes = getLittleEndianU32(footer->data() + 12);
    // The flags word at footer offset 20 has its top bit set when a 32-byte header precedes the
    // items.
    const bool hasHeader = (getLittleEndianU32(footer->data() + 20) & kApeHasHeader) != 0;
    if (tagBytes < kApeFooterBytes) return std::nullopt;
    // For example, a size of 100 with a header, ending at 1000, gives a start of 868. Without a
    // header the start is 900.
    const std::int64_t start = endBytes - tagBytes - (hasHeader ? kApeFooterBytes : 0);
    // Only the bound is checked here; no "APETAGEX" is looked for at the header's place.
    if (start < tail.startBytes()) return std::nullopt;
    return start;
}

std::optional<std::int64_t> lyrics3v2Start(const TailReader& tail, std::int64_t endBytes) {
    const auto trailer = tail.read(endBytes - kLyrics3v2TrailerBytes, kLyrics3v2TrailerBytes);
    if (!trailer || std::memcmp(trailer->data() + 6, "LYRICS200", 9) != 0) return std::nullopt;
    std::int64_t bodyBytes = 0;
    // Any byte that is not an ASCII digit rejects the tag. For example, "000120" gives 120, and
    // the tag starts 135 bytes before endBytes.
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t digit = (*trailer)[static_cast<std::size_t>(i)];
        if (digit < '0' || digit > '9') return std::nullopt;
        bodyBytes = bodyBytes * 10 + (digit - '0');
    }
    // The size counts from "LYRICSBEGIN" up to the six digits.
    const std::int64_t start = endBytes - kLyrics3v2TrailerBytes - bodyBytes;
    if (!tail.holds(start, "LYRICSBEGIN")) return std::nullopt;
    return start;
}

std::optional<std::int64_t> lyrics3v1Start(const TailReader& tail, std::int64_t endBytes) {
    // Version 1 carries no size, so the last 5120 bytes before "LYRICSEND" are searched. find_end
    // takes the "LYRICSBEGIN" nearest the end.
    if (!tail.holds(endBytes - 9, "LYRICSEND")) return std::nullopt;
    const std::int64_t from = std::max(tail.startBytes(), endBytes - kLyrics3v1MaxBytes);
    // When the window is empty or negative, read returns nothing and so does this finder.
    const auto block = tail.read(from, endBytes - 9 - from);
    if (!block) return std::nullopt;
    constexpr std::string_view kBegin = "LYRICSBEGIN";
    const auto found = std::find_end(block->begin(), block->end(), kBegin.begin(), kBegin.end());
    if (found == block->end()) return std::nullopt;
    return from + (found - block->begin());
}

std::optional<std::int64_t> id3v2FooterStart(const TailReader& tail, std::int64_t endBytes) {
    const auto footer = tail.read(endBytes - kId3v2HeaderBytes, kId3v2HeaderBytes);
    if (!footer || std::memcmp(footer->data(), "3DI", 3) != 0) return std::nullopt;
    const std::optional<std::int64_t> bodyBytes = id3v2BodyBytes(*footer);
    if (!bodyBytes) return std::nullopt;
    // The start lies one header, one footer and the body before endBytes; the footer has the same
    // size as the header.
    const std::int64_t start = endBytes - 2 * kId3v2HeaderBytes - *bodyBytes;
    if (!tail.holds(start, "ID3")) return std::nullopt;
    return start;
}

}  // namespace

std::int64_t audioEndBeforeTags(const ReadAt& readAt, std::int64_t startBytes,
                                std::int64_t endBytes) {
    const TailReader tail(readAt, startBytes);
    using Finder = std::optional<std::int64_t> (*)(const TailReader&, std::int64_t);
    // At each end, the finders are tried in this order and the first match wins.
    static constexpr std::array<Finder, 5> kFinders{id3v1Start, apeStart, lyrics3v2Start,
                                                    lyrics3v1Start, id3v2FooterStart};
    for (int tag = 0; tag < kMaxTrailingTags; ++tag) {
        std::optional<std::int64_t> start;
        for (const Finder finder : kFinders) {
            start = finder(tail, endBytes);
            if (start) break;
        }
        // Every start a finder returns passed a TailReader check, so endBytes never drops below
        // startBytes.
        if (!start) break;
        endBytes = *start;
    }
    return endBytes;
}

}  // namespace duetwave
