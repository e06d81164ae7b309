#include "core/decoders/mpegstart.h"

#include <algorithm>
#include <span>
#include <vector>

#include "core/decoders/mpegcheckword.h"
#include "core/decoders/mpeginfoframe.h"

namespace duetwave::decoding {
namespace {

// The synthesis of a decoder advances its buffer by 36 of its 16 places per
// frame of 1152 samples: in phase again every 4 frames.
constexpr std::int64_t kPhaseFrames = 4;
// Frames decoded before the first whose reservoir is all there: one, at
// least, for the overlap of the synthesis (and of layer III's transform)
// into the frame after it.
constexpr std::int64_t kWarmUpFrames = 1;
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

// main_data_begin: the nine bits after the header and any check word.
int mainDataBegin(std::span<const std::uint8_t> head, const MpegFrameHeader& header) {
    const std::size_t at = kMpegHeaderBytes + (header.hasCrc ? kMpegCheckWordBytes : 0);
    return (head[at] << 1) | (head[at + 1] >> 7);
}

// Every frame from the first to targetFrame, or nothing where one is not a
// whole, intact frame of the stream right after the one before.
std::optional<std::vector<ScannedFrame>> scanFrames(const ReadAt& read, std::int64_t streamBytes,
                                                    const MpegFrameHeader& firstFrame,
                                                    std::int64_t targetFrame) {
    ChunkedReader reader(read, streamBytes);
    std::vector<ScannedFrame> frames;
    frames.reserve(static_cast<std::size_t>(targetFrame) + 1);
    std::int64_t offsetBytes = 0;
    for (std::int64_t index = 0; index <= targetFrame; ++index) {
        const auto head = reader.at(offsetBytes, kMaxHeadBytes);
        const auto header = parseMpegFrameHeader(head);
        if (!header || header->version != firstFrame.version || header->layer != firstFrame.layer ||
            header->sampleRateHz != firstFrame.sampleRateHz ||
            header->channels != firstFrame.channels || header->freeFormat ||
            head.size() < static_cast<std::size_t>(scannedHeadBytes(*header)) ||
            offsetBytes + header->frameBytes > streamBytes || !mpegCheckWordHolds(head)) {
            return std::nullopt;
        }
        if (header->layer == 3) {
            frames.push_back({offsetBytes, header->frameBytes,
                              header->frameBytes - headBytes(*header),
                              mainDataBegin(head, *header)});
        } else {
            frames.push_back({offsetBytes, header->frameBytes, 0, 0});
        }
        offsetBytes += header->frameBytes;
    }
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

// A frame that a fresh decoder would take for an info frame and not decode.
bool looksLikeInfoFrame(ChunkedReader& reader, const ScannedFrame& frame) {
    const auto bytes = reader.at(frame.offsetBytes, static_cast<std::size_t>(frame.frameBytes));
    const auto header = parseMpegFrameHeader(bytes);
    return header && parseMpegInfoFrame(*header, bytes).has_value();
}

}  // namespace

bool startsExactly(const MpegFrameHeader& firstFrame) {
    if (firstFrame.freeFormat) return false;
    return (firstFrame.layer == 3 && firstFrame.version == 1) ||
           (firstFrame.layer == 2 && firstFrame.version != 25);
}

std::optional<MpegStart> exactMpegStart(const ReadAt& read, std::int64_t streamBytes,
                                        const MpegFrameHeader& firstFrame,
                                        std::int64_t targetFrame) {
    if (!startsExactly(firstFrame) || targetFrame < 0) return std::nullopt;
    const auto frames = scanFrames(read, streamBytes, firstFrame, targetFrame);
    if (!frames) return std::nullopt;
    // Both the frame to deliver and the one before it decode whole, each
    // after warming up on a frame before its reservoir: for layer II one
    // frame more than it needs, for one rule.
    std::int64_t latest = targetFrame;
    for (std::int64_t index = std::max<std::int64_t>(0, targetFrame - 1); index <= targetFrame;
         ++index) {
        latest = std::min(latest, reservoirStart(*frames, index) - kWarmUpFrames);
    }
    ChunkedReader reader(read, streamBytes);
    for (std::int64_t start = std::max<std::int64_t>(0, latest) / kPhaseFrames * kPhaseFrames;
         start >= 0; start -= kPhaseFrames) {
        const ScannedFrame& frame = (*frames)[static_cast<std::size_t>(start)];
        if (start == 0 || !looksLikeInfoFrame(reader, frame)) {
            return MpegStart{start, frame.offsetBytes};
        }
    }
    return std::nullopt;
}

}  // namespace duetwave::decoding
