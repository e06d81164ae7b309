#include "core/decoders/mpegprobe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/decoders/id3v2size.h"
#include "core/decoders/trailingtags.h"

namespace duetwave {
namespace {

constexpr int kMaxLeadingId3Tags = 8;
constexpr int kMaxId3v2FramesWalked = 4096;

constexpr std::array<std::array<short, 16>, 5> kBitratesKbps{{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},  // MPEG-2/2.5 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},       // MPEG-2/2.5 II, III
}};

bool sameStream(const MpegFrameHeader& a, const MpegFrameHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRateHz == b.sampleRateHz &&
           a.freeFormat == b.freeFormat;
}

bool startsWith(std::span<const std::uint8_t> bytes, const char* text) {
    const std::size_t length = std::strlen(text);
    return bytes.size() >= length && std::memcmp(bytes.data(), text, length) == 0;
}

// Other containers whose payload may hold MPEG frames, or that merely happen
// to contain sync-like bytes, belong to other readers.
bool isOtherContainer(std::span<const std::uint8_t> bytes) {
    static constexpr std::array<const char*, 10> kMagics{"RIFF", "RIFX", "RF64", "FORM", "fLaC",
                                                         "OggS", "caff", ".snd", "wvpk", "MThd"};
    for (const char* magic : kMagics) {
        if (startsWith(bytes, magic)) return true;
    }
    // MPEG program and video streams.
    static constexpr std::array<std::uint8_t, 4> kPackStart{0x00, 0x00, 0x01, 0xBA};
    static constexpr std::array<std::uint8_t, 4> kSequenceStart{0x00, 0x00, 0x01, 0xB3};
    return bytes.size() >= 4 &&
           (std::equal(kPackStart.begin(), kPackStart.end(), bytes.begin()) ||
            std::equal(kSequenceStart.begin(), kSequenceStart.end(), bytes.begin()));
}

bool isTrailingTag(std::span<const std::uint8_t> bytes) {
    return startsWith(bytes, "TAG") || startsWith(bytes, "APETAGEX") || startsWith(bytes, "ID3") ||
           startsWith(bytes, "LYRICSBEGIN");
}

bool isFrameIdCharacter(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Where the frames of an ID3v2 tag end, walked one by one from its header:
// taggers have written tags whose header undercounts them (a picture left
// out of the sum) or stores its size without the seven-bit coding, and
// players find the audio behind such a tag all the same. -1 where the frames
// cannot be walked: an extended header or unsynchronised frames, a frame
// that runs past the end of the file, too many frames, or none at all.
std::int64_t id3v2FramesEndBytes(const ReadAt& readAt, std::int64_t tagStartBytes,
                                 std::int64_t fileSizeBytes, int version, std::uint8_t flags) {
    if ((flags & 0x40) != 0 || ((flags & 0x80) != 0 && version < 4)) return -1;
    const std::size_t idBytes = version == 2 ? 3 : 4;
    const std::size_t headerBytes = version == 2 ? 6 : 10;
    std::array<std::uint8_t, 10> header{};
    // Whether a frame, the padding, the audio or the end of the file begins there.
    const auto plausibleAt = [&](std::int64_t at) {
        if (at >= fileSizeBytes) return true;
        std::array<std::uint8_t, 4> next{};
        if (readAt(at, next) < next.size()) return false;
        return std::all_of(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(idBytes),
                           isFrameIdCharacter) ||
               std::all_of(next.begin(), next.end(), [](std::uint8_t b) { return b == 0; }) ||
               parseMpegFrameHeader(next).has_value();
    };
    std::int64_t at = tagStartBytes + kId3v2HeaderBytes;
    int frames = 0;
    while (at < fileSizeBytes) {
        // Real tags hold a few dozen frames; a hostile one is not walked for long.
        if (frames == kMaxId3v2FramesWalked) return -1;
        if (readAt(at, header) < headerBytes) return -1;
        if (!std::all_of(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(idBytes),
                         isFrameIdCharacter)) {
            break;  // the padding, the audio, or bytes that are no frame
        }
        std::int64_t plainBytes = 0;
        std::int64_t sevenBitBytes = 0;
        bool sevenBitCoded = true;
        for (std::size_t i = idBytes; i < idBytes + (version == 2 ? 3u : 4u); ++i) {
            plainBytes = (plainBytes << 8) | header[i];
            sevenBitBytes = (sevenBitBytes << 7) | (header[i] & 0x7F);
            sevenBitCoded = sevenBitCoded && (header[i] & 0x80) == 0;
        }
        // Version 4 codes frame sizes in seven bits; some taggers wrote them
        // plain, as version 3 has them. The one that leads to what may follow
        // a frame is the one meant.
        std::int64_t frameBytes = plainBytes;
        if (version == 4 && sevenBitCoded &&
            (plausibleAt(at + static_cast<std::int64_t>(headerBytes) + sevenBitBytes) ||
             !plausibleAt(at + static_cast<std::int64_t>(headerBytes) + plainBytes))) {
            frameBytes = sevenBitBytes;
        }
        const std::int64_t frameEnd = at + static_cast<std::int64_t>(headerBytes) + frameBytes;
        if (frameEnd > fileSizeBytes) return -1;
        at = frameEnd;
        ++frames;
    }
    return frames > 0 ? at : -1;
}

// The total size of the ID3v2 tag at tagStartBytes, or 0 when there is none:
// as its header gives it, unless its frames run on past that.
std::int64_t id3v2TagBytes(const ReadAt& readAt, std::int64_t tagStartBytes,
                           std::int64_t fileSizeBytes) {
    std::array<std::uint8_t, kId3v2HeaderBytes> header{};
    const std::span<const std::uint8_t> bytes(header.data(), readAt(tagStartBytes, header));
    if (bytes.size() < kId3v2HeaderBytes || !startsWith(bytes, "ID3")) return 0;
    const int version = bytes[3];
    if (version == 0xFF || bytes[4] == 0xFF) return 0;
    const std::optional<std::int64_t> bodyBytes = id3v2BodyBytes(bytes);
    const bool hasFooter = (bytes[5] & 0x10) != 0;
    const std::int64_t declaredBytes =
        bodyBytes ? kId3v2HeaderBytes + *bodyBytes + (hasFooter ? kId3v2HeaderBytes : 0) : 0;
    if (version < 2 || version > 4 || hasFooter) return declaredBytes;
    const std::int64_t framesEnd =
        id3v2FramesEndBytes(readAt, tagStartBytes, fileSizeBytes, version, bytes[5]);
    if (framesEnd < 0) return declaredBytes;
    return std::max(declaredBytes, framesEnd - tagStartBytes);
}

// The length of the free-format frame at start without its padding: the
// distance to the next header of the same stream, which must leave room for
// the header, its checksum and what every frame of the layer holds. 0 when
// there is none within the longest frame a decoder takes.
std::size_t freeFormatFrameBytes(std::span<const std::uint8_t> bytes, std::size_t start,
                                 const MpegFrameHeader& first) {
    // Layer I allocates 4 bits to each of 32 subbands in each channel; layer
    // III has its side information; layer II at least a few bytes of allocation.
    int fixedBytes = 4;
    if (first.layer == 1) fixedBytes = 16 * first.channels;
    if (first.layer == 3) {
        fixedBytes =
            first.version == 1 ? (first.channels == 1 ? 17 : 32) : (first.channels == 1 ? 9 : 17);
    }
    const std::size_t shortest =
        static_cast<std::size_t>(4 + (first.hasCrc ? 2 : 0) + fixedBytes + first.paddingBytes);
    const std::size_t longest = kMaxMpegFrameBytes + static_cast<std::size_t>(first.paddingBytes);
    // Everything but the padding, private and mode extension bits stays the
    // same from frame to frame.
    const auto sameFixedBits = [&](std::size_t at) {
        return bytes[at] == 0xFF && bytes[at + 1] == bytes[start + 1] &&
               (bytes[at + 2] & 0xFC) == (bytes[start + 2] & 0xFC) &&
               (bytes[at + 3] & 0xCF) == (bytes[start + 3] & 0xCF);
    };
    // A header closer than any frame can be is a pattern in other data.
    for (std::size_t length = 1; length <= longest && start + length + 4 <= bytes.size();
         ++length) {
        if (sameFixedBits(start + length)) {
            return length < shortest ? 0 : length - static_cast<std::size_t>(first.paddingBytes);
        }
    }
    return 0;
}

struct FrameRun {
    int frames = 0;            // the frames that count as evidence
    int copies = 0;            // the frames walked past that do not
    std::size_t endBytes = 0;  // just past the last frame walked
};

// Follows consecutive frames of the stream that begins at start until
// wantedFrames of them count. Unless copies count, a frame that repeats the
// one before it byte for byte is walked past but not counted: data that
// repeats with the period of a frame, such as a waveform in a module's
// samples or a pattern that gives a free-format frame its length, chains for
// as long as it repeats.
FrameRun walkRun(std::span<const std::uint8_t> bytes, std::size_t start,
                 const MpegFrameHeader& first, int wantedFrames, bool copiesCount) {
    FrameRun run;
    run.endBytes = start;
    std::size_t freeFormatBytes = 0;
    if (first.freeFormat) {
        freeFormatBytes = freeFormatFrameBytes(bytes, start, first);
        if (freeFormatBytes == 0) return run;
    }
    std::size_t at = start;
    std::size_t previousAt = 0;
    std::size_t previousBytes = 0;
    while (run.frames < wantedFrames && at < bytes.size()) {
        const auto next = parseMpegFrameHeader(bytes.subspan(at));
        if (!next || !sameStream(*next, first)) break;
        const std::size_t frameBytes =
            next->freeFormat ? freeFormatBytes + static_cast<std::size_t>(next->paddingBytes)
                             : static_cast<std::size_t>(next->frameBytes);
        const bool copy =
            at > start && frameBytes == previousBytes && at + frameBytes <= bytes.size() &&
            std::memcmp(bytes.data() + at, bytes.data() + previousAt, frameBytes) == 0;
        if (copiesCount || !copy) {
            ++run.frames;
        } else {
            ++run.copies;
        }
        previousAt = at;
        previousBytes = frameBytes;
        at += frameBytes;
    }
    run.endBytes = at;
    return run;
}

// How many zero bytes follow offsetBytes, up to a search's worth.
std::int64_t zeroBytesAt(const ReadAt& readAt, std::int64_t offsetBytes,
                         std::int64_t fileSizeBytes) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(
        std::clamp<std::int64_t>(fileSizeBytes - offsetBytes, 0, kMpegSearchBytes)));
    bytes.resize(readAt(offsetBytes, bytes));
    return std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }) -
           bytes.begin();
}

// Whether nothing but zero bytes, padding, lies between `from` and the end
// of the audio at endBytes, all of it within the bytes read.
bool onlyZerosFrom(std::span<const std::uint8_t> bytes, std::size_t from, std::int64_t endBytes) {
    if (from >= bytes.size() || static_cast<std::int64_t>(bytes.size()) != endBytes) return false;
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                       [](std::uint8_t b) { return b == 0; });
}

// The whole frames of a run that is all the audio of a file cut short inside
// its last frame, which players drop: whole frames and then part of one, a
// header of the stream whose frame runs past the end, or the first bytes of a
// header. 0 for any other run.
int wholeFramesCutShort(std::span<const std::uint8_t> bytes, const FrameRun& run,
                        std::int64_t bytesToAudioEnd) {
    if (static_cast<std::int64_t>(bytes.size()) != bytesToAudioEnd) return 0;
    if (run.endBytes > bytes.size()) return run.frames - 1;
    const bool partOfAHeader = run.endBytes < bytes.size() && bytes.size() - run.endBytes < 4 &&
                               bytes[run.endBytes] == 0xFF;
    return partOfAHeader ? run.frames : 0;
}

}  // namespace

std::optional<MpegFrameHeader> parseMpegFrameHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return std::nullopt;
    const int versionBits = (bytes[1] >> 3) & 3;
    const int layerBits = (bytes[1] >> 1) & 3;
    const int bitrateIndex = bytes[2] >> 4;
    const int rateIndex = (bytes[2] >> 2) & 3;
    const int padding = (bytes[2] >> 1) & 1;
    const int channelMode = bytes[3] >> 6;
    const int emphasis = bytes[3] & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3 ||
        emphasis == 2) {
        return std::nullopt;
    }

    MpegFrameHeader header;
    header.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    header.layer = 4 - layerBits;
    static constexpr std::array<int, 3> kMpeg1RatesHz{44100, 48000, 32000};
    const int divisor = header.version == 1 ? 1 : header.version == 2 ? 2 : 4;
    header.sampleRateHz = kMpeg1RatesHz[static_cast<std::size_t>(rateIndex)] / divisor;
    const std::size_t table = header.version == 1 ? static_cast<std::size_t>(header.layer - 1)
                                                  : (header.layer == 1 ? 3u : 4u);
    header.bitrateKbps = kBitratesKbps[table][static_cast<std::size_t>(bitrateIndex)];
    header.channels = channelMode == 3 ? 1 : 2;
    header.freeFormat = bitrateIndex == 0;
    header.hasCrc = (bytes[1] & 1) == 0;
    header.paddingBytes = padding == 0 ? 0 : header.layer == 1 ? 4 : 1;
    if (header.freeFormat) return header;

    const int bitrateBps = header.bitrateKbps * 1000;
    if (header.layer == 1) {
        header.frameBytes = (12 * bitrateBps / header.sampleRateHz + padding) * 4;
    } else if (header.layer == 3 && header.version != 1) {
        header.frameBytes = 72 * bitrateBps / header.sampleRateHz + padding;
    } else {
        header.frameBytes = 144 * bitrateBps / header.sampleRateHz + padding;
    }
    return header;
}

int sideInfoBytes(const MpegFrameHeader& header) {
    if (header.version == 1) return header.channels == 1 ? 17 : kMaxSideInfoBytes;
    return header.channels == 1 ? 9 : 17;
}

int headBytes(const MpegFrameHeader& header) {
    return kMpegHeaderBytes + (header.hasCrc ? kMpegCheckWordBytes : 0) + sideInfoBytes(header);
}

ReadAt readWithin(ReadAt whole, std::int64_t startBytes, std::int64_t lengthBytes) {
    return [whole = std::move(whole), startBytes, lengthBytes](std::int64_t offsetBytes,
                                                               std::span<std::uint8_t> into) {
        if (offsetBytes < 0 || offsetBytes >= lengthBytes) return std::size_t{0};
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(
            lengthBytes - offsetBytes, static_cast<std::int64_t>(into.size())));
        return whole(startBytes + offsetBytes, into.first(count));
    };
}

std::optional<MpegAudioStart> findMpegAudio(const ReadAt& readAt, std::int64_t fileSizeBytes) {
    std::array<std::uint8_t, kId3v2HeaderBytes> head{};
    const auto readHead = [&](std::int64_t offset) {
        return std::span<const std::uint8_t>(head.data(), readAt(offset, head));
    };
    if (isOtherContainer(readHead(0))) return std::nullopt;

    std::int64_t audioStart = 0;
    for (int tag = 0; tag < kMaxLeadingId3Tags; ++tag) {
        const std::int64_t tagBytes = id3v2TagBytes(readAt, audioStart, fileSizeBytes);
        if (tagBytes == 0) break;
        audioStart += tagBytes;
    }
    // Taggers leave padding behind a tag that its size does not always count.
    if (audioStart > 0) audioStart += zeroBytesAt(readAt, audioStart, fileSizeBytes);
    if (audioStart >= fileSizeBytes) return std::nullopt;
    const std::int64_t audioEnd = audioEndBeforeTags(readAt, audioStart, fileSizeBytes);
    if (audioStart >= audioEnd) return std::nullopt;
    const std::int64_t bytesToAudioEnd = audioEnd - audioStart;

    const std::int64_t windowBytes = std::min<std::int64_t>(
        bytesToAudioEnd, kMpegSearchBytes + kMpegFramesBehindJunk * kMaxMpegFrameBytes + 4);
    std::vector<std::uint8_t> window(static_cast<std::size_t>(windowBytes));
    window.resize(readAt(audioStart, window));
    const std::span<const std::uint8_t> bytes(window);
    if (isOtherContainer(bytes)) return std::nullopt;

    const std::size_t lastStart = std::min<std::size_t>(kMpegSearchBytes, bytes.size());
    for (std::size_t start = 0; start < lastStart; ++start) {
        if (bytes[start] != 0xFF) continue;
        const auto first = parseMpegFrameHeader(bytes.subspan(start));
        if (!first) continue;

        // Right behind the tags, a stream of standard frames may begin with
        // silence, frames that are all alike; elsewhere copies are no evidence.
        const bool behindJunk = start > 0;
        // Free-format frames take their length from the data itself, so
        // tables in other data chain like them: behind junk they prove nothing.
        if (behindJunk && first->freeFormat) continue;
        const bool copiesCount = !behindJunk && !first->freeFormat;
        const FrameRun run =
            walkRun(bytes, start, *first, behindJunk ? kMpegFramesBehindJunk : kMpegFramesToConfirm,
                    copiesCount);
        const bool endsTheAudio =
            run.frames > 0 &&
            (static_cast<std::int64_t>(run.endBytes) == bytesToAudioEnd ||
             (run.endBytes < bytes.size() && isTrailingTag(bytes.subspan(run.endBytes))) ||
             onlyZerosFrom(bytes, run.endBytes, bytesToAudioEnd));
        // Frames that end where the audio ends, or all of it but for the
        // last one cut short, confirm a stream that is shorter than a run.
        const int endingFrames =
            endsTheAudio ? run.frames : wholeFramesCutShort(bytes, run, bytesToAudioEnd);
        const bool confirmed =
            behindJunk
                ? run.frames >= kMpegFramesBehindJunk || endingFrames >= kMpegFramesToConfirm
                : run.frames >= kMpegFramesToConfirm || (endingFrames > 0 && run.copies == 0);
        if (confirmed) {
            return MpegAudioStart{audioStart + static_cast<std::int64_t>(start), audioEnd, *first,
                                  behindJunk};
        }
    }
    return std::nullopt;
}

}  // namespace duetwave
