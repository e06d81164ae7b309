#include "ffmpeg/ffmpegstart.h"

extern "C" {
#include <libavcodec/vorbis_parser.h>
#include <libavutil/crc.h>
#include <libavutil/intreadwrite.h>
}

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

// A FLAC frame: its header gives its block size (the parser's duration), and
// it ends in the CRC-16 of everything before it, so that over the whole
// frame the CRC comes to zero.
class FlacStart final : public ExactStart {
  public:
    int prerollPackets() const override { return 1; }
    std::int64_t framesOf(const AVPacket& packet) override {
        if (!plain(packet) || packet.duration <= 0) return -1;
        const AVCRC* table = av_crc_get_table(AV_CRC_16_ANSI);
        if (av_crc(table, 0, packet.data, static_cast<std::size_t>(packet.size)) != 0) return -1;
        return packet.duration;
    }
    // Frames stand alone; the codec checks the CRC of those it decodes.
    void follow(const AVPacket&) override {}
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
            return std::make_unique<FlacStart>();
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
