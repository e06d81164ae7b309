/*
 * Reads gapless trimming figures that containers carry, in three ways: it parses an iTunSMPB tag
 * string, scans the first 64 bytes of a Musepack SV8 file for its stream header packet, and walks
 * the Ogg pages of a file's first Speex stream. Each returns nothing where the data is short,
 * malformed or out of range. The Speex walk parses one page header at a time with the local page
 * reader, finds the next page where the last body ends, and counts kept frames page by page from
 * the granule positions.
 */
#include "ffmpeg/containergapless.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstring>

namespace duetwave::decoding {

std::optional<ItunesGapless> itunesGapless(const char* smpb) {
    // Once empty fields are dropped, field 1 is the delay and field 3 the length, both
    // hexadecimal: "00000000 00000840 000001C0 00046E00" gives a delay of 2112 and a length of
    // 290304.
    const QStringList fields = QString::fromLatin1(smpb).split(u' ', Qt::SkipEmptyParts);
    if (fields.size() < 4) return std::nullopt;
    bool delayOk = false;
    bool lengthOk = false;
    const ItunesGapless gapless{fields[1].toLongLong(&delayOk, 16),
                                fields[3].toLongLong(&lengthOk, 16)};
    // A field that fails to parse, a negative delay or a zero length rejects the whole tag.
    if (!delayOk || !lengthOk || gapless.delayFrames < 0 || gapless.lengthFrames <= 0) {
        return std::nullopt;
    }
    return gapless;
}

std::optional<MusepackGapless> musepackGapless(OpenFile& file) {
    // Only the first 64 bytes are searched, so a stream header that starts beyond them is not
    // found.
    std::array<std::uint8_t, 64> head{};
    const auto got = static_cast<std::size_t>(file.readAt(0, head));
    std::size_t at = 4;  // "MPCK"
    // A big-endian varint of at most 9 bytes, 7 bits each, where a set high bit means more bytes
    // follow: 0x81 0x05 gives 133. It fails when it runs past the bytes read or past 9 bytes.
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
        // A size under 3 cannot cover the key and the size byte, and it would keep the walk from
        // moving forward.
        if (!varint(packetBytes) || packetBytes < 3) return std::nullopt;
        if (!streamHeader) {
            // A packet that reaches past the bytes read ends the loop, and nothing is returned.
            at = packetStart + static_cast<std::size_t>(packetBytes);
            continue;
        }
        at += 5;  // the checksum and the version
        MusepackGapless gapless;
        // The sample count comes first, then the silence at the start: 1000 and 200 give
        // silenceFrames 200 and lengthFrames 800.
        if (!varint(gapless.lengthFrames) || !varint(gapless.silenceFrames)) return std::nullopt;
        if (gapless.silenceFrames < 0 || gapless.lengthFrames <= gapless.silenceFrames) {
            return std::nullopt;
        }
        gapless.lengthFrames -= gapless.silenceFrames;
        return gapless;
    }
    return std::nullopt;
}

namespace {

// The least significant byte comes first: {0x34, 0x12} gives 0x1234. An 8-byte granule of all ones
// comes out as -1.
std::int64_t littleEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return static_cast<std::int64_t>(value);
}

struct OggPage {
    std::int64_t granule = -1;
    std::uint32_t serial = 0;
    bool beginsStream = false;
    bool endsStream = false;
    int packetsEnded = 0;  // the packets whose last segment is on this page
    std::int64_t bodyStartBytes = 0;
    std::int64_t bodyBytes = 0;
};

// The page at offsetBytes; nothing where there is none whole.
std::optional<OggPage> oggPageAt(OpenFile& file, std::int64_t offsetBytes) {
    // This covers the fixed 27-byte header plus at most 255 lacing values.
    std::array<std::uint8_t, 27 + 255> header{};
    const std::int64_t got = file.readAt(offsetBytes, header);
    if (got < 27 || std::memcmp(header.data(), "OggS", 4) != 0) return std::nullopt;
    const int segments = header[26];
    if (got < 27 + segments) return std::nullopt;
    OggPage page;
    // In the header flags, 0x02 marks the first page of a stream and 0x04 its last.
    page.beginsStream = (header[5] & 0x02) != 0;
    page.endsStream = (header[5] & 0x04) != 0;
    page.granule = littleEndian(&header[6], 8);
    page.serial = static_cast<std::uint32_t>(littleEndian(&header[14], 4));
    for (int i = 0; i < segments; ++i) {
        page.bodyBytes += header[27 + static_cast<std::size_t>(i)];
        // A lacing value under 255 ends a packet: {255, 255, 10} makes a 520-byte body that ends
        // one packet.
        if (header[27 + static_cast<std::size_t>(i)] < 255) ++page.packetsEnded;
    }
    page.bodyStartBytes = offsetBytes + 27 + segments;
    // A page whose body runs past the file's end counts as absent, so a file cut short ends the
    // walk at its last whole page.
    if (page.bodyStartBytes + page.bodyBytes > file.sizeBytes()) return std::nullopt;
    return page;
}

}  // namespace

std::optional<SpeexGapless> speexGapless(OpenFile& file) {
    std::optional<OggPage> page = oggPageAt(file, 0);
    // The first page must open a stream, and its body must hold the 80-byte header that begins
    // with the Speex magic.
    if (!page || !page->beginsStream) return std::nullopt;
    std::array<std::uint8_t, 80> header{};
    if (page->bodyBytes < static_cast<std::int64_t>(header.size()) ||
        file.readAt(page->bodyStartBytes, header) < static_cast<std::int64_t>(header.size()) ||
        std::memcmp(header.data(), "Speex   ", 8) != 0) {
        return std::nullopt;
    }
    const std::int64_t mode = littleEndian(&header[40], 4);
    const std::int64_t frameSize = littleEndian(&header[56], 4);
    const std::int64_t framesPerPacket = littleEndian(&header[64], 4);
    const std::int64_t extraHeaders = littleEndian(&header[68], 4);
    if (mode < 0 || mode > 2 || frameSize <= 0 || frameSize > 2048 || framesPerPacket < 1 ||
        framesPerPacket > 10 || extraHeaders < 0 || extraHeaders > 100) {
        return std::nullopt;
    }
    // The decoder's look-ahead: 40 frames in narrowband, doubled in each band above.
    const std::int64_t decoderLookahead = std::int64_t{40} << mode;
    const std::int64_t packetFrames = frameSize * framesPerPacket;
    const std::uint32_t serial = page->serial;

    // Page by page as speexdec goes: a page whose granule position counts
    // fewer frames than its packets hold drops the difference, with the
    // decoder's look-ahead, from the start of its first packet; the last
    // page drops it from the end of its last, less that look-ahead.
    SpeexGapless gapless;
    bool started = false;
    std::int64_t lastGranule = 0;
    std::int64_t packets = 0;
    // Pages of other serials are skipped but still walked past, because the next offset always
    // follows the current body.
    for (; page; page = oggPageAt(file, page->bodyStartBytes + page->bodyBytes)) {
        if (page->serial != serial) continue;
        // Take a frame size of 160, one frame per packet, in narrowband. A first audio page that
        // ends 10 packets with granule 1500 after 0 gives a skip of 100. Its first frame keeps 160
        // - 140 = 20, and skipFrames becomes 140. Header pages carry granule 0, so they skip
        // nothing.
        std::int64_t skip = page->granule > 0
                                ? page->packetsEnded * packetFrames - (page->granule - lastGranule)
                                : 0;
        // On the last page the sign is flipped so that a shortfall takes the end branch below. For
        // example, 3 packets whose granule is 380 past the last one give -100, and the last packet
        // keeps 160 - 100 + 40 = 100 frames.
        if (page->endsStream) skip = -skip;
        lastGranule = page->granule;
        int audioPacket = 0;
        for (int p = 0; p < page->packetsEnded; ++p) {
            // The first 2 + extraHeaders packets of the stream are headers, so they are counted
            // but not treated as audio.
            if (packets++ < 2 + extraHeaders) continue;
            ++audioPacket;
            for (std::int64_t frame = 0; frame < framesPerPacket; ++frame) {
                std::int64_t kept = frameSize;
                if (audioPacket == 1 && frame == 0 && skip > 0) {
                    kept -= skip + decoderLookahead;
                    if (!started)
                        gapless.skipFrames =
                            std::clamp<std::int64_t>(skip + decoderLookahead, 0, frameSize);
                }
                if (audioPacket == page->packetsEnded && skip < 0) {
                    kept = std::clamp(packetFrames + skip + decoderLookahead - frame * frameSize,
                                      std::int64_t{0}, frameSize);
                }
                started = true;
                // A negative keep, where the skip exceeds the frame, counts as zero.
                gapless.lengthFrames += std::max<std::int64_t>(kept, 0);
            }
        }
        if (page->endsStream) break;
    }
    // A stream with no audio packet gives nothing.
    if (!started) return std::nullopt;
    return gapless;
}

}  // namespace duetwave::decoding
