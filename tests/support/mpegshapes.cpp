#include "tests/support/mpegshapes.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

#include "core/decoders/mpegprobe.h"

namespace duetwave::testing {
namespace {

// Keeps only the low 16 bits of value, low byte first: 0x0055 becomes the bytes 55 00.
QByteArray littleEndian16(int value) {
    const char bytes[] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
    return QByteArray(bytes, 2);
}

// Low half first, so 0x12345678 is written as 78 56 34 12.
QByteArray littleEndian32(std::uint32_t value) {
    return littleEndian16(static_cast<int>(value & 0xFFFF)) +
           littleEndian16(static_cast<int>(value >> 16));
}

// A RIFF chunk is a four-byte id, the body's size, the body, and one zero byte when the size is
// odd. The size field leaves that pad out, so a 5-byte body takes 4 + 4 + 5 + 1 = 14 bytes.
QByteArray chunk(const char* id, const QByteArray& body) {
    QByteArray bytes =
        QByteArray(id, 4) + littleEndian32(static_cast<std::uint32_t>(body.size())) + body;
    if (body.size() % 2 != 0) bytes.append('\0');
    return bytes;
}

// Writes bits from the most significant one down, as MPEG frames hold them;
// bits past the end are counted but dropped.
class BitWriter {
  public:
    // The buffer is sized once and starts zeroed, so put only ever sets bits, and bits never
    // written stay zero.
    explicit BitWriter(int bytes) : bytes_(bytes, '\0') {}
    // Takes the low bits of value, highest first: put(3, 2) then put(0, 1) leaves byte 0 as 0xC0.
    void put(std::uint32_t value, int bits) {
        for (int bit = bits - 1; bit >= 0; --bit) {
            // Zero bits need no store because the buffer starts zeroed. Past the buffer's end a
            // bit is dropped while at_ still advances, which is how layerOneFrames detects a frame
            // too small for its data.
            if (((value >> bit) & 1u) && at_ / 8 < bytes_.size()) {
                bytes_[at_ / 8] = static_cast<char>(bytes_[at_ / 8] | (0x80 >> (at_ % 8)));
            }
            ++at_;
        }
    }
    // Can exceed the buffer's size in bits, since dropped bits are still counted.
    int bitsWritten() const { return at_; }
    const QByteArray& bytes() const { return bytes_; }

  private:
    QByteArray bytes_;
    int at_ = 0;
};

}  // namespace

// Each frame is a fresh BitWriter of frameBytes: the header, the bit allocations, the scale
// factors and the samples. The finished frames are concatenated.
QByteArray layerOneFrames(int frameCount, int sampleRateHz, int channels, double frequencyHz,
                          int bitrateIndex, int freeFormatBytes) {
    static constexpr std::array<int, 15> kBitratesKbps{0,   32,  64,  96,  128, 160, 192, 224,
                                                       256, 288, 320, 352, 384, 416, 448};
    // 44100 and 48000 map to their own index, and every other rate is written as index 2, while
    // frameBytes still uses the given rate.
    const int rateIndex = sampleRateHz == 44100 ? 0 : sampleRateHz == 48000 ? 1 : 2;
    const int frameBytes =
        bitrateIndex == 0
            ? freeFormatBytes
            : 12 * kBitratesKbps[static_cast<std::size_t>(bitrateIndex)] * 1000 / sampleRateHz * 4;
    // The padding bit is always written as 0, so only exact slot counts are built: 32 kbps at
    // 44100 Hz leaves 384000 % 44100 = 31200 and yields nothing. Free-format frames skip this
    // check.
    if (bitrateIndex != 0 &&
        12 * kBitratesKbps[static_cast<std::size_t>(bitrateIndex)] * 1000 % sampleRateHz != 0) {
        return {};  // frames of this rate would need padding
    }
    constexpr int kSubbands = 32;
    constexpr int kSamplesPerSubband = 12;
    constexpr int kAllocation = 14;  // 15 bits a sample
    constexpr int kSampleBits = kAllocation + 1;
    constexpr int kScaleFactorIndex = 3;  // a scale of 1.0
    // Each subband sample stands for 32 PCM samples, so a frame's 12 subband samples span 384 of
    // them.
    const double subbandRateHz = static_cast<double>(sampleRateHz) / kSubbands;
    // With 15-bit codes maxCode is 16383, and codes are offset by it to stay unsigned.
    const int maxCode = (1 << (kSampleBits - 1)) - 1;

    QByteArray stream;
    for (int frame = 0; frame < frameCount; ++frame) {
        BitWriter bits(frameBytes);
        bits.put(0xFFF, 12);  // sync
        bits.put(1, 1);       // MPEG-1
        bits.put(3, 2);       // layer I
        bits.put(1, 1);       // no checksum
        bits.put(static_cast<std::uint32_t>(bitrateIndex), 4);
        bits.put(static_cast<std::uint32_t>(rateIndex), 2);
        bits.put(0, 2);                      // no padding, not private
        bits.put(channels == 1 ? 3 : 0, 2);  // mono or stereo
        bits.put(0, 2);                      // mode extension
        bits.put(0, 4);                      // not copyrighted, a copy, no emphasis
        // Only subband 0 gets an allocation, so only one scale factor per channel follows and the
        // other 31 subbands carry no samples.
        for (int subband = 0; subband < kSubbands; ++subband) {
            for (int channel = 0; channel < channels; ++channel) {
                bits.put(subband == 0 ? kAllocation : 0, 4);
            }
        }
        for (int channel = 0; channel < channels; ++channel) bits.put(kScaleFactorIndex, 6);
        for (int s = 0; s < kSamplesPerSubband; ++s) {
            // Time runs on across frames, which keeps the tone continuous: frame 2, slot 0 falls
            // at 24 / subbandRateHz.
            const double time = (frame * kSamplesPerSubband + s) / subbandRateHz;
            for (int channel = 0; channel < channels; ++channel) {
                const double hz = frequencyHz * (channel == 0 ? 1.0 : 1.5);
                // Amplitude 0.5 keeps codes between 8191 and 24575: lround rounds ±8191.5 away
                // from zero to ±8192, and the offset adds 16383.
                const double value = 0.5 * std::cos(2 * std::numbers::pi * hz * time);
                bits.put(static_cast<std::uint32_t>(std::lround(value * maxCode) + maxCode),
                         kSampleBits);
            }
        }
        // A mono frame needs 32 + 128 + 6 + 180 = 346 bits and fits the 384 bits of a 48-byte
        // frame. Stereo needs 660 bits and yields nothing there, and a freeFormatBytes of 0 fails
        // here too.
        if (bits.bitsWritten() > frameBytes * 8) return {};  // too short for its data
        stream += bits.bytes();
    }
    return stream;
}

// Each frame's length comes from its own header, so the walk needs a parsable header at every
// frame start. The first failed parse or free-format header empties the whole result.
std::vector<QByteArray> splitFrames(const QByteArray& stream) {
    std::vector<QByteArray> frames;
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(stream.constData()),
        static_cast<std::size_t>(stream.size()));
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto header = parseMpegFrameHeader(bytes.subspan(at));
        if (!header || header->freeFormat) return {};
        frames.push_back(stream.mid(static_cast<qsizetype>(at), header->frameBytes));
        at += static_cast<std::size_t>(header->frameBytes);
    }
    return frames;
}

// Empty input gives empty output, since the loop never reaches frames.front().
QByteArray asFreeFormat(const QByteArray& stream) {
    QByteArray free;
    const std::vector<QByteArray> frames = splitFrames(stream);
    // Each frame is taken by value, so editing it leaves the input stream as given.
    for (QByteArray frame : frames) {
        if (frame.size() != frames.front().size()) return {};
        // In layerOneFrames' layout the 12 sync bits and the 1, 2 and 1 bits after them fill two
        // bytes, so the bitrate index is the high four bits of byte 2. Zeroing them keeps the
        // sample rate, padding and private bits held in the low four.
        frame[2] = static_cast<char>(frame[2] & 0x0F);
        free += frame;
    }
    return free;
}

// 3 + 30 + 30 + 30 + 4 + 30 + 1 = 128 bytes: the marker, then zero-padded title, artist, empty
// album, four-byte year and comment fields, and one genre byte.
QByteArray id3v1Tag() {
    QByteArray tag("TAG");
    tag += QByteArray("A tone").leftJustified(30, '\0');
    tag += QByteArray("Duetwave tests").leftJustified(30, '\0');
    tag += QByteArray().leftJustified(30, '\0');
    tag += "2024";
    tag += QByteArray("one frame").leftJustified(30, '\0');
    tag += '\x0C';  // genre
    return tag;
}

QByteArray apeTag(bool withHeader) {
    const QByteArray value("A tone");
    // One item: the value's length, item flags 0, the key "Title" with its terminating zero (hence
    // the 6), and the value unterminated, making 4 + 4 + 6 + 6 = 20 bytes.
    const QByteArray items = littleEndian32(static_cast<std::uint32_t>(value.size())) +
                             littleEndian32(0) + QByteArray("Title", 6) + value;
    const std::uint32_t version = withHeader ? 2000 : 1000;
    const std::uint32_t hasHeader = withHeader ? 0x80000000u : 0;
    // Each block is 8 + 4 + 4 + 4 + 4 + 8 = 32 bytes, with an item count of 1. Its size field, 20
    // + 32 = 52, counts the items and the footer but not the header.
    const auto block = [&](std::uint32_t flags) {
        return QByteArray("APETAGEX") + littleEndian32(version) +
               littleEndian32(static_cast<std::uint32_t>(items.size() + 32)) + littleEndian32(1) +
               littleEndian32(flags) + QByteArray(8, '\0');
    };
    const QByteArray footer = block(hasHeader);
    // The header's flags are the footer's plus one more bit. The tag is 84 bytes with the header
    // and 52 without.
    return (withHeader ? block(hasHeader | 0x20000000u) : QByteArray()) + items + footer;
}

QByteArray lyrics3v2Tag() {
    const auto field = [](const char* id, const QByteArray& data) {
        // Three-letter id, five-digit decimal length, then the data: "IND", "00002", "10".
        return QByteArray(id) + QByteArray::number(data.size()).rightJustified(5, '0') + data;
    };
    const QByteArray body =
        QByteArray("LYRICSBEGIN") + field("IND", "10") + field("LYR", "[00:00]A tone");
    // The body is 11 + 10 + 21 = 42 bytes, so it is followed by "000042" and the end marker. The
    // size counts LYRICSBEGIN but neither itself nor the marker.
    return body + QByteArray::number(body.size()).rightJustified(6, '0') + "LYRICS200";
}

QByteArray mpegInRiffWave(const QByteArray& frames, int formatTag, int sampleRateHz, int channels) {
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(frames.constData()),
        static_cast<std::size_t>(frames.size()));
    // The first frame supplies the bitrate, layer and frame length. The rate and channels come
    // from the arguments and are not checked against it.
    const auto first = parseMpegFrameHeader(bytes);
    if (!first) return {};
    const int bitrateKbps = first->bitrateKbps;
    const int layer = first->layer;
    const int frameBytes = first->frameBytes;
    // The base format fields: tag, channels, rate, bytes per second as kbps * 125 (128 kbps gives
    // 16000), a block align of 1 and 0 bits per sample.
    QByteArray format = littleEndian16(formatTag) + littleEndian16(channels) +
                        littleEndian32(static_cast<std::uint32_t>(sampleRateHz)) +
                        littleEndian32(static_cast<std::uint32_t>(bitrateKbps * 125)) +
                        littleEndian16(1) + littleEndian16(0);
    if (formatTag == 0x0055) {
        // Counts 2 + 4 + 2 + 2 + 2 bytes.
        format += littleEndian16(12);  // the size of what follows
        format += littleEndian16(1);   // MPEG layer III
        format += littleEndian32(2);   // no padding flag
        format += littleEndian16(frameBytes);
        format += littleEndian16(1);     // frames per block
        format += littleEndian16(1393);  // codec delay
    } else {
        // Any tag other than 0x0055 takes this 22-byte extension: 2 + 4 + 2 + 2 + 2 + 2 + 8.
        format += littleEndian16(22);
        format += littleEndian16(layer == 1 ? 1 : 2);
        format += littleEndian32(static_cast<std::uint32_t>(bitrateKbps * 1000));
        format += littleEndian16(channels == 1 ? 8 : 1);  // mono or stereo
        format += littleEndian16(0);
        format += littleEndian16(1);       // no emphasis
        format += littleEndian16(0x0010);  // MPEG-1
        format += littleEndian32(0) + littleEndian32(0);
    }
    // chunk pads the data chunk whenever the frames total an odd length.
    const QByteArray body = QByteArray("WAVE") + chunk("fmt ", format) +
                            chunk("fact", littleEndian32(0)) + chunk("data", frames);
    // The RIFF size counts "WAVE" and every chunk, but not its own 8 bytes.
    return QByteArray("RIFF") + littleEndian32(static_cast<std::uint32_t>(body.size())) + body;
}

QByteArray pulseWaveLikeFrames(int periods, bool periodsAlike) {
    constexpr int kPeriodBytes = 48;
    QByteArray samples;
    for (int period = 0; period < periods; ++period) {
        // A fading level drops by 4 a period: 100, 96, 92 and so on.
        const double level = periodsAlike ? 100.0 : 100.0 - 4.0 * period;
        samples += QByteArray("\xFF\xFF\x18\xC0", 4);
        // After the four fixed bytes each period falls along half a cosine, from lround(128 + 100
        // * cos(π·4/48)) = 225 to lround(128 + 100 * cos(π·47/48)) = 28.
        for (int i = 4; i < kPeriodBytes; ++i) {
            const double value = level * std::cos(std::numbers::pi * i / kPeriodBytes);
            samples += static_cast<char>(std::lround(128 + value));
        }
    }
    // The tail cycles through the values 125 to 131.
    for (int i = 0; i < 500; ++i) samples += static_cast<char>(128 + (i % 7) - 3);
    return samples;
}

QByteArray composer669Module(const QByteArray& sampleData) {
    QByteArray module("if");
    module += QByteArray("Duetwave test tune").leftJustified(108, ' ');
    module += '\x01';                          // samples
    module += '\x01';                          // patterns
    module += '\0';                            // loop order
    // 1 + 127 = 128 order entries.
    module += '\0' + QByteArray(127, '\xFF');  // the order list: pattern 0, then its end
    module += QByteArray(128, '\x04');         // ticks a row
    module += QByteArray(128, '\x3F');         // each pattern breaks after row 63
    module += QByteArray("tone.smp").leftJustified(13, '\0');
    // The sample record is 13 + 4 + 4 + 4 = 25 bytes. The header before it is 2 + 108 + 3 + 3 *
    // 128 = 497 bytes, so the pattern starts at offset 522.
    module += littleEndian32(static_cast<std::uint32_t>(sampleData.size()));
    module += littleEndian32(0) + littleEndian32(0xFFFFF);  // no loop
    QByteArray pattern;
    // 64 rows × 8 channels × 3 bytes = 1536 bytes, which puts the sample data at offset 2058.
    for (int cell = 0; cell < 64 * 8; ++cell) pattern += QByteArray("\xFF\x00\xFF", 3);
    pattern[0] = static_cast<char>(24 << 2);  // row 0, channel 1: a note of sample 1
    pattern[1] = '\x0F';                      // at full volume
    return module + pattern + sampleData;
}

}  // namespace duetwave::testing
