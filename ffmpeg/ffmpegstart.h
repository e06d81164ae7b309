// Which of FFmpeg's codecs a fresh decoder can start inside a stream, so that
// from a packet on it delivers exactly what a decode from the stream's start
// delivers there: the packets it must be given first, and how many frames
// the codec makes of each packet, known without decoding it. The demuxers'
// timestamps are no measure of that (Ogg's stamp some Vorbis packets short
// by the difference of two block sizes). A packet the decoder would refuse
// shortens a decode from the start, and what follows it moves up; a start
// past it would not, so each packet on the way must prove itself intact.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <memory>

namespace duetwave::decoding {

class ExactStart {
  public:
    // The rule for the stream's codec: FLAC, whose frames carry a CRC-16
    // that the decoder checks, WavPack, whose blocks carry a checksum, and
    // Vorbis, whose Ogg pages carry a CRC-32 that the demuxer checks;
    // nothing for every other codec.
    static std::unique_ptr<ExactStart> forStream(const AVCodecParameters& parameters);
    virtual ~ExactStart() = default;

    // Packets decoded before the one to deliver and thrown away: what the
    // codec carries over from one packet into the next.
    virtual int prerollPackets() const = 0;
    // The frames the codec makes of the packet, or -1 where the packet does
    // not show that it decodes whole, as its encoder wrote it, with nothing
    // for the codec to drop. Asked only on the way to a start; every other
    // packet the codec is given passes through follow(), so that the rule
    // knows the stream up to here: a packet's frames may depend on the one
    // before it.
    virtual std::int64_t framesOf(const AVPacket& packet) = 0;
    // Takes note of a packet decoded on the way without being asked for its
    // frames: cheap, as it is called for every packet of every decode.
    virtual void follow(const AVPacket& packet) = 0;
    // Whether the codec makes one frame of the packet, so that once that
    // frame is out it holds nothing more: cheap, as it is asked of every
    // packet the codec is given.
    virtual bool decodesToOneFrame(const AVPacket&) { return true; }
};

}  // namespace duetwave::decoding
