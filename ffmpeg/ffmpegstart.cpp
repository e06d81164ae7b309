#include "ffmpeg/ffmpegstart.h"

extern "C" {
#include <libavcodec/vorbis_parser.h>
#include <libavutil/crc.h>
}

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
