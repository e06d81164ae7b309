#include "core/decoders/mpegstart.h"

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

#include "core/decoders/mpegcheckword.h"
#include "core/decoders/mpeginfoframe.h"

namespace duetwave::decoding {
namespace {

// The synthesis of a decoder advances its buffer by 36 of its 16 places per
// 1152 samples: in phase again every 4608 samples.
constexpr std::int64_t kPhaseSamples = 4 * 1152;
// Decoded before the first frame whose reservoir is all there, and before
// the frame to deliver: at least this much, for the overlap of the synthesis
// (and of layer III's transform) into what follows.
constexpr std::int64_t kWarmUpSamples = 1152;
constexpr std::size_t kScanChunkBytes = 64 * 1024;

// Reads a stream's frames in large chunks, so that walking their headers
// costs no read per frame.
class ChunkedReader {
  public:
    ChunkedReader(const ReadAt& read, std::int64_t streamBytes)
        : read_(read), streamBytes_(streamBytes), chunk_(kScanChunkBytes) {}

    // Up to countBytes from offsetBytes on; fewer only at the stream's end.
    std::span<const std::uint8_t> at(std::int64_t offsetBytes, std::size_t countBytes) {
        if (offsetBytes < chunkStartBytes_ ||
            offsetBytes + static_cast<std::int64_t>(countBytes) > chunkStartBytes_ + chunkBytes_) {
            chunkStartBytes_ = offsetBytes;
            const auto wanted = static_cast<std::size_t>(
                std::clamp<std::int64_t>(streamBytes_ - offsetBytes, 0, kScanChunkBytes));
            chunkBytes_ = static_cast<std::int64_t>(read_(offsetBytes, {chunk_.data(), wanted}));
        }
        const std::int64_t from = offsetBytes - chunkStartBytes_;
        const auto available =
            static_cast<std::size_t>(std::max<std::int64_t>(0, chunkBytes_ - from));
        return {chunk_.data() + from, std::min(countBytes, available)};
    }

  private:
    const ReadAt& read_;
    std::int64_t streamBytes_;
    std::vector<std::uint8_t> chunk_;
    std::int64_t chunkStartBytes_ = 0;
    std::int64_t chunkBytes_ = 0;
};

struct ScannedFrame {
    std::int64_t offsetBytes = 0;
    int frameBytes = 0;
    int dataBytes = 0;           // the data area, after the side information
    int mainDataBeginBytes = 0;  // how far back into earlier data areas its audio begins
};

// What a frame's scan reads of it: its header and check word, and in layer
// III its side information. Layer II frames stand alone.
int scannedHeadBytes(const MpegFrameHeader& header) {
    return header.layer == 3 ? headBytes(header)
                             : kMpegHeaderBytes + (header.hasCrc ? kMpegCheckWordBytes : 0);
}

// main_data_begin: the nine bits (MPEG-1) or eight after the header and any
// check word.
std::size_t mainDataBeginAt(const MpegFrameHeader& header) {
    return kMpegHeaderBytes + (header.hasCrc ? kMpegCheckWordBytes : 0);
}

int mainDataBegin(std::span<const std::uint8_t> head, const MpegFrameHeader& header) {
    const std::size_t at = mainDataBeginAt(header);
    return header.version == 1 ? (head[at] << 1) | (head[at + 1] >> 7) : head[at];
}

// Side information of a frame of silence whose audio begins reservoirBytes
// back: libmpg123 keeps in each frame only the reservoir that frame's
// main_data_begin reaches, so a silenced frame must still reach all that
// the frames after it may need.
void silenceSideInfo(std::span<std::uint8_t> head, const MpegFrameHeader& header,
                     int reservoirBytes) {
    const std::size_t at = mainDataBeginAt(header);
    std::fill(head.begin() + static_cast<std::ptrdiff_t>(at), head.end(), std::uint8_t{0});
    if (header.version == 1) {
        head[at] = static_cast<std::uint8_t>(reservoirBytes >> 1);
        head[at + 1] = static_cast<std::uint8_t>((reservoirBytes & 1) << 7);
    } else {
        head[at] = static_cast<std::uint8_t>(reservoirBytes);
    }
    writeMpegCheckWord(head);
}

// Every frame from the first to targetFrame, or nothing where the stream is
// not, from its first frame to its end, whole intact frames of the same kind
// one right after the other, each layer III frame's audio beginning no
// earlier than the one before's. Past junk or a damaged frame, or a frame
// reaching back into a reservoir it should not have, a decoder's output
// depends on where it began, even where that lies after the start. The last
// frame may be cut short, as decoding ends there either way.
std::optional<std::vector<ScannedFrame>> scanFrames(ChunkedReader& reader, std::int64_t streamBytes,
                                                    const MpegFrameHeader& firstFrame,
                                                    std::int64_t targetFrame) {
    std::vector<ScannedFrame> frames;
    frames.reserve(static_cast<std::size_t>(targetFrame) + 1);
    std::int64_t offsetBytes = 0;
    std::int64_t dataBytesBefore = 0;
    std::int64_t audioBeginsAt = std::numeric_limits<std::int64_t>::min();
    std::int64_t index = 0;
    for (; offsetBytes < streamBytes; ++index) {
        const auto head = reader.at(offsetBytes, kMaxHeadBytes);
        const auto header = parseMpegFrameHeader(head);
        if (!header || header->version != firstFrame.version || header->layer != firstFrame.layer ||
            header->sampleRateHz != firstFrame.sampleRateHz ||
            header->channels != firstFrame.channels || header->freeFormat) {
            return std::nullopt;
        }
        if (offsetBytes + header->frameBytes > streamBytes) break;
        if (head.size() < static_cast<std::size_t>(scannedHeadBytes(*header)) ||
            !mpegCheckWordHolds(head)) {
            return std::nullopt;
        }
        ScannedFrame frame{offsetBytes, header->frameBytes, 0, 0};
        if (header->layer == 3) {
            frame.dataBytes = header->frameBytes - headBytes(*header);
            frame.mainDataBeginBytes = mainDataBegin(head, *header);
            const std::int64_t begins = dataBytesBefore - frame.mainDataBeginBytes;
            if (begins < audioBeginsAt) return std::nullopt;
            audioBeginsAt = begins;
            dataBytesBefore += frame.dataBytes;
        }
        if (index <= targetFrame) frames.push_back(frame);
        offsetBytes += header->frameBytes;
    }
    if (index <= targetFrame) return std::nullopt;
    return frames;
}

// The earliest frame whose data area a frame's audio begins in.
std::int64_t reservoirStart(const std::vector<ScannedFrame>& frames, std::int64_t index) {
    std::int64_t neededBytes = frames[static_cast<std::size_t>(index)].mainDataBeginBytes;
    std::int64_t from = index;
    while (neededBytes > 0 && from > 0) {
        --from;
        neededBytes -= frames[static_cast<std::size_t>(from)].dataBytes;
    }
    return from;
}

// A frame that a decoder given the stream from frame start on meets before
// its reservoir is there (its audio begins before start), with the reservoir
// the decoder holds by then.
struct FrameBeforeItsReservoir {
    std::size_t index = 0;
    int reservoirBytes = 0;
};

std::vector<FrameBeforeItsReservoir> framesBeforeTheirReservoir(
    const std::vector<ScannedFrame>& frames, const MpegFrameHeader& firstFrame,
    std::int64_t start) {
    std::vector<FrameBeforeItsReservoir> lacking;
    const int maxReservoirBytes = firstFrame.version == 1 ? 511 : 255;
    int reservoirBytes = 0;
    for (auto index = static_cast<std::size_t>(start);
         index < frames.size() && reservoirBytes < maxReservoirBytes; ++index) {
        if (frames[index].mainDataBeginBytes > reservoirBytes) {
            lacking.push_back({index, reservoirBytes});
        }
        reservoirBytes = std::min(maxReservoirBytes, reservoirBytes + frames[index].dataBytes);
    }
    return lacking;
}

// libmpg123 silences a frame that lacks its reservoir itself, but in MPEG-2
// and 2.5 it leaves part of the first granule's length standing; where that
// reads past the frame, the frame's synthesis is left out and what follows is
// out of phase with a fresh start. A stream that begins so (one cut out of a
// longer one) is decoded from its start.
bool decodesInPhaseFromItsStart(const std::vector<ScannedFrame>& frames,
                                const MpegFrameHeader& firstFrame) {
    return firstFrame.version == 1 || framesBeforeTheirReservoir(frames, firstFrame, 0).empty();
}

// A fresh decoder given the stream from frame start on has nothing of the
// reservoir before it: the frames whose audio begins there are silenced
// whole, so that each still decodes to a frame of samples in phase.
std::vector<MpegBytePatch> silencedHeads(ChunkedReader& reader,
                                         const std::vector<ScannedFrame>& frames,
                                         const MpegFrameHeader& firstFrame, std::int64_t start) {
    std::vector<MpegBytePatch> patches;
    for (const auto& [index, reservoirBytes] :
         framesBeforeTheirReservoir(frames, firstFrame, start)) {
        const ScannedFrame& frame = frames[index];
        const auto head = reader.at(frame.offsetBytes,
                                    static_cast<std::size_t>(frame.frameBytes - frame.dataBytes));
        MpegBytePatch patch{frame.offsetBytes, {head.begin(), head.end()}};
        silenceSideInfo(patch.bytes, firstFrame, reservoirBytes);
        patches.push_back(std::move(patch));
    }
    return patches;
}

// A frame that a fresh decoder would take for an info frame and not decode.
bool looksLikeInfoFrame(ChunkedReader& reader, const ScannedFrame& frame) {
    const auto bytes = reader.at(frame.offsetBytes, static_cast<std::size_t>(frame.frameBytes));
    const auto header = parseMpegFrameHeader(bytes);
    return header && parseMpegInfoFrame(*header, bytes).has_value();
}

}  // namespace

bool startsExactly(const MpegFrameHeader& firstFrame) {
    if (firstFrame.freeFormat) return false;
    return firstFrame.layer == 3 || (firstFrame.layer == 2 && firstFrame.version != 25);
}

std::optional<MpegStart> exactMpegStart(const ReadAt& read, std::int64_t streamBytes,
                                        const MpegFrameHeader& firstFrame,
                                        std::int64_t targetFrame) {
    if (!startsExactly(firstFrame) || targetFrame < 0) return std::nullopt;
    ChunkedReader reader(read, streamBytes);
    const auto frames = scanFrames(reader, streamBytes, firstFrame, targetFrame);
    if (!frames || !decodesInPhaseFromItsStart(*frames, firstFrame)) return std::nullopt;
    const std::int64_t frameSamples = firstFrame.layer == 3 && firstFrame.version != 1 ? 576 : 1152;
    const std::int64_t phaseFrames = kPhaseSamples / frameSamples;
    const std::int64_t warmUpFrames = kWarmUpSamples / frameSamples;
    // The frame to deliver and the warm-up before it decode whole, each after
    // warming up on frames before its reservoir: for layer II more than it
    // needs, for one rule.
    std::int64_t latest = targetFrame;
    for (std::int64_t index = std::max<std::int64_t>(0, targetFrame - warmUpFrames);
         index <= targetFrame; ++index) {
        latest = std::min(latest, reservoirStart(*frames, index) - warmUpFrames);
    }
    for (std::int64_t start = std::max<std::int64_t>(0, latest) / phaseFrames * phaseFrames;
         start >= 0; start -= phaseFrames) {
        const ScannedFrame& frame = (*frames)[static_cast<std::size_t>(start)];
        if (start == 0) return MpegStart{start, frame.offsetBytes, {}};
        if (!looksLikeInfoFrame(reader, frame)) {
            return MpegStart{start, frame.offsetBytes,
                             silencedHeads(reader, *frames, firstFrame, start)};
        }
    }
    return std::nullopt;
}

}  // namespace duetwave::decoding
