// An encoder's MP3 stream read as it comes, a few frames held at a time:
// each frame's sound as a signature, each gap's stuffing read and, from a
// chosen frame on, written anew in another phase, and each frame's bytes
// handed on once nothing can change them any more.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/mp3/mp3frame.h"
#include "core/mp3/stuffing.h"

namespace duetwave::mp3 {

struct FrameInfo {
    std::int64_t number = 0;  // in the numbering of the whole mix
    MpegFrameHeader header;
    // Positions in this stream's bit reservoir: the data areas one after another.
    std::int64_t areaBeginBit = 0;
    std::int64_t audioBeginBit = 0;
    std::int64_t audioEndBit = 0;
};

class FrameStream {
  public:
    // firstFrame: the number the stream's first audio frame has in the mix.
    explicit FrameStream(std::int64_t firstFrame, StuffingText text = {});

    // Each audio frame once its bytes are all there, with what identifies its
    // sound: header, side information and audio bits, which are all a decoder
    // reads of it (valid during the call).
    std::function<void(const FrameInfo&, std::span<const std::uint8_t> signature)> onFrame;
    // The phase the stream's own stuffing has before a frame's gap.
    std::function<void(std::int64_t frameNumber, bool phase)> onGap;
    // A frame's bytes, final, its stuffing written anew where asked.
    std::function<void(std::int64_t frameNumber, std::span<const std::uint8_t> bytes)> onFinal;

    // From frameNumber's gap on, the stuffing is written beginning in phase.
    void alignFrom(std::int64_t frameNumber, bool phase);

    // False, and nothing more is read, once the bytes are no MP3 stream of lame's.
    bool feed(std::span<const std::uint8_t> bytes);
    // The stream has ended: the last gap runs to the end of its frame.
    bool finish();

    std::int64_t framesRead() const { return nextNumber_ - firstFrame_; }

  private:
    struct Held {
        FrameInfo info;
        std::size_t offset = 0;  // in buffer_
        std::size_t sizeBytes = 0;
        std::size_t dataOffset = 0;  // in buffer_
        std::int64_t areaEndBit = 0;
    };
    bool parse();
    bool completeGap(std::int64_t frameNumber, std::int64_t beginBit, std::int64_t endBit);
    void release(std::int64_t finalBelowBit);
    void dropReleased();
    std::size_t byteOffset(std::int64_t position) const;
    void makeSignature(const Held& frame);

    std::int64_t firstFrame_;
    StuffingText text_;
    std::vector<std::uint8_t> buffer_;  // from the first frame held on
    std::size_t releasedBytes_ = 0;     // at buffer_'s front, handed on
    std::size_t parsedEnd_ = 0;         // in buffer_
    std::deque<Held> held_;
    std::int64_t nextNumber_;
    std::int64_t reservoirEndBit_ = 0;
    bool firstSeen_ = false;
    bool failed_ = false;
    bool ownPhase_ = false;
    std::optional<std::int64_t> alignFrom_;
    bool alignPhase_ = false;
    bool writtenPhase_ = false;
    std::vector<std::uint8_t> signature_;
    std::vector<bool> gapBits_;
};

}  // namespace duetwave::mp3
