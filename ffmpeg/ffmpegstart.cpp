#include "ffmpeg/ffmpegstart.h"

extern "C" {
#include <libavcodec/vorbis_parser.h>
#include <libavutil/crc.h>
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

namespace duetwave::decoding {
namespace {

// Side data (new parameters, samples to skip, a metadata update) or flags
// that the codec or the program would act on: the packet is not plain audio.
bool plain(const AVPacket& packet) {
    return packet.size > 0 && packet.side_data_elems == 0 &&
           (packet.flags & (AV_PKT_FLAG_DISCARD | AV_PKT_FLAG_CORRUPT)) == 0;
}

// What a FLAC stream's STREAMINFO sets for every frame.
struct FlacStreamShape {
    int channels = 0;
    int sampleRateHz = 0;
    int bitsPerSample = 0;
    int maxBlockFrames = 0;  // 0: not known

    static FlacStreamShape of(const AVCodecParameters& parameters) {
        FlacStreamShape shape{parameters.ch_layout.nb_channels, parameters.sample_rate,
                              parameters.bits_per_raw_sample, 0};
        std::span<const std::uint8_t> info(
            parameters.extradata, static_cast<std::size_t>(std::max(0, parameters.extradata_size)));
        if (info.size() >= 8 && std::memcmp(info.data(), "fLaC", 4) == 0) info = info.subspan(8);
        if (info.size() >= 34) shape.maxBlockFrames = AV_RB16(info.data() + 2);
        return shape;
    }
};

// Whether the header a FLAC frame begins with is one the decoder takes as a
// frame of this stream: its channels, rate and sample size those of the
// stream (or left to STREAMINFO), its block within the stream's largest.
bool flacHeaderFits(std::span<const std::uint8_t> frame, const FlacStreamShape& shape,
                    std::int64_t blockFrames) {
    if (frame.size() < 6 || frame[0] != 0xFF || (frame[1] & 0xFE) != 0xF8) return false;
    const int blockCode = frame[2] >> 4;
    const int rateCode = frame[2] & 0x0F;
    const int channelCode = frame[3] >> 4;
    const int bitsCode = (frame[3] >> 1) & 0x07;
    constexpr int kBits[] = {0, 8, 12, -1, 16, 20, 24, 32};
    constexpr int kRatesHz[] = {0,     88200, 176400, 192000, 8000,  16000,
                                22050, 24000, 32000,  44100,  48000, 96000};
    if (blockCode == 0 || rateCode == 15 || channelCode > 10) return false;
    if ((channelCode < 8 ? channelCode + 1 : 2) != shape.channels) return false;
    if (kBits[bitsCode] < 0 || (kBits[bitsCode] != 0 && kBits[bitsCode] != shape.bitsPerSample)) {
        return false;
    }
    if (shape.maxBlockFrames > 0 && blockFrames > shape.maxBlockFrames) return false;
    // The frame's number, UTF-8 coded, and the block size and rate that
    // follow it in the header where their codes say so.
    const int lead = std::countl_one(frame[4]);
    if (lead == 1 || lead > 7) return false;
    std::size_t at = 4 + static_cast<std::size_t>(std::max(lead, 1));
    at += blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
    int rateHz = 0;
    if (rateCode < 12) {
        rateHz = kRatesHz[rateCode];
    } else {
        const std::size_t rateBytes = rateCode == 12 ? 1 : 2;
        if (at + rateBytes > frame.size()) return false;
        rateHz = rateCode == 12 ? frame[at] * 1000
                                : AV_RB16(frame.data() + at) * (rateCode == 14 ? 10 : 1);
    }
    return rateHz == 0 || rateHz == shape.sampleRateHz;
}

// A FLAC frame: its header gives its block size (the parser's duration), and
// it ends in the CRC-16 of everything before it, so that over the whole
// frame the CRC comes to zero. The packet must be one frame of the stream:
// frames run together (as after damage) come to zero too, and decode to
// more than the first one's block.
class FlacStart final : public ExactStart {
  public:
    explicit FlacStart(const FlacStreamShape& shape) : shape_(shape) {}
    int prerollPackets() const override { return 1; }
    std::int64_t framesOf(const AVPacket& packet) override {
        if (!plain(packet) || packet.duration <= 0) return -1;
        const std::span<const std::uint8_t> bytes(packet.data,
                                                  static_cast<std::size_t>(packet.size));
        if (!flacHeaderFits(bytes, shape_, packet.duration)) return -1;
        std::uint32_t crc = 0;
        if (crcToSecondFrame(bytes, crc, true) < bytes.size()) return -1;
        return crc == 0 ? packet.duration : -1;
    }
    // Frames stand alone; the codec checks the CRC of those it decodes.
    void follow(const AVPacket&) override {}
    // The codec decodes frame after frame of a packet holding several (as
    // the parser may make of damage): only the bytes where a frame could
    // begin inside the packet are checked, so most packets cost a scan.
    bool decodesToOneFrame(const AVPacket& packet) override {
        const std::span<const std::uint8_t> bytes(
            packet.data, static_cast<std::size_t>(std::max(0, packet.size)));
        std::uint32_t crc = 0;
        return crcToSecondFrame(bytes, crc, false) == bytes.size();
    }

  private:
    // Where a second frame begins in bytes: a sync code at which the CRC of
    // what comes before it comes to zero; the size of bytes where none does.
    // With wholePacket, crc is then the CRC of all of bytes.
    static std::size_t crcToSecondFrame(std::span<const std::uint8_t> bytes, std::uint32_t& crc,
                                        bool wholePacket) {
        const AVCRC* table = av_crc_get_table(AV_CRC_16_ANSI);
        std::size_t checkedTo = 0;
        for (std::size_t at = 1; at + 1 < bytes.size(); ++at) {
            if (bytes[at] != 0xFF || (bytes[at + 1] & 0xFE) != 0xF8) continue;
            crc = av_crc(table, crc, bytes.data() + checkedTo, at - checkedTo);
            checkedTo = at;
            if (crc == 0) return at;
        }
        if (wholePacket)
            crc = av_crc(table, crc, bytes.data() + checkedTo, bytes.size() - checkedTo);
        return bytes.size();
    }

    FlacStreamShape shape_;
};

// WavPack's blocks stand alone, and WavPack 5 ends each with a checksum of
// all its bytes before it: a packet whose blocks all carry one that holds is
// as its encoder wrote it. Blocks without one (older encoders', FFmpeg's)
// prove nothing, nor do DSD blocks.
class WavPackStart final : public ExactStart {
  public:
    int prerollPackets() const override { return 1; }
    std::int64_t framesOf(const AVPacket& packet) override {
        if (!plain(packet) || packet.duration <= 0) return -1;
        std::span<const std::uint8_t> blocks(packet.data, static_cast<std::size_t>(packet.size));
        while (!blocks.empty()) {
            const std::size_t blockBytes = checkedBlockBytes(blocks, packet.duration);
            if (blockBytes == 0) return -1;
            blocks = blocks.subspan(blockBytes);
        }
        return packet.duration;
    }
    void follow(const AVPacket&) override {}

  private:
    static constexpr std::size_t kHeaderBytes = 32;
    static constexpr std::uint32_t kHasChecksum = 0x10000000;
    static constexpr std::uint32_t kDsd = 0x80000000;
    static constexpr int kLargeId = 0x80;
    static constexpr int kUniqueId = 0x3f;
    static constexpr int kBlockChecksumId = 0x2f;

    // The length of the block that bytes begin with, of frames frames, where
    // its checksum holds; 0 where it does not or it carries none.
    static std::size_t checkedBlockBytes(std::span<const std::uint8_t> bytes, std::int64_t frames) {
        if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), "wvpk", 4) != 0) return 0;
        const std::size_t blockBytes = std::size_t{AV_RL32(bytes.data() + 4)} + 8;
        const std::uint32_t flags = AV_RL32(bytes.data() + 24);
        if (blockBytes < kHeaderBytes || blockBytes > bytes.size() ||
            AV_RL32(bytes.data() + 20) != frames || (flags & kHasChecksum) == 0 ||
            (flags & kDsd) != 0) {
            return 0;
        }
        const std::span<const std::uint8_t> block = bytes.first(blockBytes);
        for (std::size_t at = kHeaderBytes; at + 2 <= blockBytes;) {
            const int id = block[at];
            std::size_t headBytes = 2;
            std::size_t dataBytes = std::size_t{block[at + 1]} * 2;
            if ((id & kLargeId) != 0) {
                if (at + 4 > blockBytes) return 0;
                headBytes = 4;
                dataBytes = (std::size_t{block[at + 1]} | std::size_t{block[at + 2]} << 8 |
                             std::size_t{block[at + 3]} << 16) *
                            2;
            }
            if (at + headBytes + dataBytes > blockBytes) return 0;
            if ((id & kUniqueId) == kBlockChecksumId) {
                return checksumHolds(block.first(at), block.subspan(at + headBytes, dataBytes))
                           ? blockBytes
                           : 0;
            }
            at += headBytes + dataBytes;
        }
        return 0;
    }

    // The sum over the 16-bit words before the checksum: four bytes of it,
    // or two folded.
    static bool checksumHolds(std::span<const std::uint8_t> covered,
                              std::span<const std::uint8_t> stored) {
        std::uint32_t sum = 0xFFFFFFFF;
        for (std::size_t at = 0; at + 1 < covered.size(); at += 2) {
            sum = sum * 3 + (std::uint32_t{covered[at]} | std::uint32_t{covered[at + 1]} << 8);
        }
        if (stored.size() == 4) return AV_RL32(stored.data()) == sum;
        if (stored.size() == 2) return AV_RL16(stored.data()) == ((sum ^ (sum >> 16)) & 0xFFFF);
        return false;
    }
};

// A Vorbis packet's frames are half of each of its window and the one
// before it, which the parser follows from packet to packet. Each packet's
// window overlaps the one before it.
class VorbisStart final : public ExactStart {
  public:
    explicit VorbisStart(AVVorbisParseContext* parser) : parser_(parser) {}
    ~VorbisStart() override { av_vorbis_parse_free(&parser_); }
    VorbisStart(const VorbisStart&) = delete;
    VorbisStart& operator=(const VorbisStart&) = delete;

    int prerollPackets() const override { return 1; }
    std::int64_t framesOf(const AVPacket& packet) override {
        const int frames = av_vorbis_parse_frame(parser_, packet.data, packet.size);
        return plain(packet) && frames > 0 ? frames : -1;
    }
    void follow(const AVPacket& packet) override {
        av_vorbis_parse_frame(parser_, packet.data, packet.size);
    }

  private:
    AVVorbisParseContext* parser_;
};

}  // namespace

std::unique_ptr<ExactStart> ExactStart::forStream(const AVCodecParameters& parameters) {
    switch (parameters.codec_id) {
        case AV_CODEC_ID_FLAC:
            return std::make_unique<FlacStart>(FlacStreamShape::of(parameters));
        case AV_CODEC_ID_WAVPACK:
            return std::make_unique<WavPackStart>();
        case AV_CODEC_ID_VORBIS:
            if (AVVorbisParseContext* parser =
                    av_vorbis_parse_init(parameters.extradata, parameters.extradata_size)) {
                return std::make_unique<VorbisStart>(parser);
            }
            return nullptr;
        default:
            return nullptr;
    }
}

}  // namespace duetwave::decoding
