/*
 * Reads two containers' gapless data as frame counts. For iTunSMPB it takes the space-separated
 * hexadecimal fields of the tag text. For Musepack it walks the packets in the first 64 bytes of
 * the file until the stream header's packet. Both parsers give nothing, rather than throwing, on
 * text or bytes that are too short, do not parse or hold values out of range.
 */
#include "core/decoders/containergapless.h"

#include <QString>
#include <QStringList>
#include <array>

namespace duetwave::decoding {

std::optional<ItunesGapless> itunesGapless(const char* smpb) {
    const QStringList fields = QString::fromLatin1(smpb).split(u' ', Qt::SkipEmptyParts);
    // Fields 1 and 3 hold the delay and the length, so fewer than four fields left after dropping
    // empty parts means there is nothing to read.
    if (fields.size() < 4) return std::nullopt;
    bool delayOk = false;
    bool lengthOk = false;
    const ItunesGapless gapless{fields[1].toLongLong(&delayOk, 16),
                                fields[3].toLongLong(&lengthOk, 16)};
    if (!delayOk || !lengthOk || gapless.delayFrames < 0 || gapless.lengthFrames <= 0) {
        return std::nullopt;
    }
    return gapless;
}

std::optional<MusepackGapless> musepackGapless(OpenFile& file) {
    std::array<std::uint8_t, 64> head{};
    const auto got = static_cast<std::size_t>(file.readAt(0, head));
    std::size_t at = 4;  // "MPCK"
    // Reads a big-endian base-128 number: each byte adds its low seven bits and a clear top bit
    // ends it. After nine bytes, or past the bytes read, it gives false.
    const auto varint = [&](std::int64_t& value) {
        value = 0;
        for (int i = 0; i < 9 && at < got; ++i) {
            const std::uint8_t byte = head[at++];
            value = (value << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0) return true;
        }
        return false;
    };
    // Packets: a two-letter key, then their size (key and size included).
    while (at + 2 < got) {
        const std::size_t packetStart = at;
        const bool streamHeader = head[at] == 'S' && head[at + 1] == 'H';
        at += 2;
        std::int64_t packetBytes = 0;
        // A size under 3 cannot cover the key and its size byte, and a size of 0 would leave the
        // walk standing on the same packet for ever.
        if (!varint(packetBytes) || packetBytes < 3) return std::nullopt;
        if (!streamHeader) {
            at = packetStart + static_cast<std::size_t>(packetBytes);
            continue;
        }
        at += 5;  // the checksum and the version
        MusepackGapless gapless;
        if (!varint(gapless.lengthFrames) || !varint(gapless.silenceFrames)) return std::nullopt;
        if (gapless.lengthFrames <= 0 || gapless.silenceFrames < 0) return std::nullopt;
        return gapless;
    }
    return std::nullopt;
}

}  // namespace duetwave::decoding
