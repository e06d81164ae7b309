/*
 * Parses MPEG layer III frames from bytes fed in pieces and places each frame's audio in one bit
 * count that runs over all frames' data areas. The bits between one frame's audio end and the next
 * frame's audio begin go through completeGap, which checks them against text_, reports them to
 * onGap and, from alignFrom's frame on, rewrites them in buffer_. A frame goes to onFinal once no
 * later gap can touch its area, and dropReleased then cuts the released bytes away; finish closes
 * the last gap and releases the rest.
 */
#include "core/mp3/framestream.h"

#include <algorithm>
#include <limits>

namespace duetwave::mp3 {

// nextNumber_ starts at firstFrame, so frames are numbered from it in parse order; a dropped tag
// frame takes no number.
FrameStream::FrameStream(std::int64_t firstFrame, StuffingText text)
    : firstFrame_(firstFrame), text_(std::move(text)), nextNumber_(firstFrame) {}

// This only records where writing begins. completeGap applies it to the gaps of frames numbered
// frameNumber or later, and the first of them restarts at phase.
void FrameStream::alignFrom(std::int64_t frameNumber, bool phase) {
    alignFrom_ = frameNumber;
    alignPhase_ = phase;
}

bool FrameStream::feed(std::span<const std::uint8_t> bytes) {
    if (failed_) return false;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    failed_ = !parse();
    dropReleased();
    return !failed_;
}

bool FrameStream::finish() {
    if (failed_) return false;
    if (!held_.empty()) {
        const Held& last = held_.back();
        // The last frame's gap runs from its audio end to its area end, since no next frame's
        // audio begins there.
        if (!completeGap(last.info.number, last.info.audioEndBit, last.areaEndBit)) {
            failed_ = true;
            return false;
        }
    }
    release(std::numeric_limits<std::int64_t>::max());
    dropReleased();
    return true;
}

bool FrameStream::parse() {
    for (;;) {
        const std::span<const std::uint8_t> rest(buffer_.data() + parsedEnd_,
                                                 buffer_.size() - parsedEnd_);
        // Fewer than four bytes cannot hold a header, so parsing waits for the next feed with
        // parsedEnd_ unchanged.
        if (rest.size() < 4) return true;
        const auto header = parseMpegFrameHeader(rest);
        if (!header || header->layer != 3 || header->freeFormat) return false;
        const auto sizeBytes = static_cast<std::size_t>(header->frameBytes);
        if (rest.size() < sizeBytes) return true;
        const auto frame = rest.first(sizeBytes);
        if (!firstSeen_) {
            firstSeen_ = true;
            // The first frame sits at parsedEnd_ 0, so erasing the buffer's front drops exactly
            // that frame, with no number or reservoir bits given to it.
            if (isTagPlace(frame, *header)) {
                buffer_.erase(buffer_.begin(),
                              buffer_.begin() + static_cast<std::ptrdiff_t>(sizeBytes));
                continue;
            }
        }
        const SideInfo side = parseSideInfo(frame, *header);
        Held held;
        held.offset = parsedEnd_;
        held.sizeBytes = sizeBytes;
        held.dataOffset = parsedEnd_ + static_cast<std::size_t>(headBytes(*header));
        held.info.number = nextNumber_;
        held.info.header = *header;
        held.info.areaBeginBit = reservoirEndBit_;
        // mainDataBeginBytes points back from the area end: with reservoirEndBit_ 8000 and 100
        // bytes, the audio begins at bit 7200.
        held.info.audioBeginBit =
            reservoirEndBit_ - 8 * static_cast<std::int64_t>(side.mainDataBeginBytes);
        held.info.audioEndBit = held.info.audioBeginBit + side.audioBits;
        held.areaEndBit =
            reservoirEndBit_ +
            8 * static_cast<std::int64_t>(sizeBytes - static_cast<std::size_t>(headBytes(*header)));
        // Audio that begins before the bytes held, or before the previous
        // frame's audio ends, or runs past its own frame, is no stream of lame's.
        const std::int64_t heldBegin =
            held_.empty() ? held.info.areaBeginBit : held_.front().info.areaBeginBit;
        const std::int64_t previousEnd =
            held_.empty() ? held.info.areaBeginBit : held_.back().info.audioEndBit;
        if (held.info.audioBeginBit < std::max(heldBegin, previousEnd) ||
            held.info.audioEndBit > held.areaEndBit) {
            return false;
        }
        ++nextNumber_;
        reservoirEndBit_ = held.areaEndBit;
        parsedEnd_ += sizeBytes;
        if (!held_.empty()) {
            const Held& previous = held_.back();
            if (!completeGap(previous.info.number, previous.info.audioEndBit,
                             held.info.audioBeginBit)) {
                return false;
            }
        }
        held_.push_back(held);
        if (onFrame) {
            makeSignature(held_.back());
            onFrame(held_.back().info, signature_);
        }
        // Nothing before this frame's audio ends can change any more.
        release(held_.back().info.audioEndBit);
    }
}

bool FrameStream::completeGap(std::int64_t frameNumber, std::int64_t beginBit,
                              std::int64_t endBit) {
    gapBits_.clear();
    for (std::int64_t at = beginBit; at < endBit; ++at) {
        // Bits are read most significant first: position 8003 is bit 7 - 3 = 4 of the byte that
        // holds it.
        gapBits_.push_back(((buffer_[byteOffset(at)] >> (7 - at % 8)) & 1) != 0);
    }
    const auto drains = drainsOf(gapBits_, text_, ownPhase_);
    if (!drains) return false;
    if (onGap) onGap(frameNumber, ownPhase_);
    // The stream's own phase is followed through every gap, whether or not the gap is rewritten;
    // it takes the value that drainedBits leaves in next.
    bool next = ownPhase_;
    drainedBits(*drains, text_, next);
    ownPhase_ = next;
    if (alignFrom_ && frameNumber >= *alignFrom_) {
        // At the align frame the written phase restarts at the phase given; after that frame it
        // carries on from gap to gap.
        if (frameNumber == *alignFrom_) writtenPhase_ = alignPhase_;
        std::int64_t at = beginBit;
        for (const bool bit : drainedBits(*drains, text_, writtenPhase_)) {
            std::uint8_t& byte = buffer_[byteOffset(at)];
            const int shift = 7 - static_cast<int>(at % 8);
            byte = static_cast<std::uint8_t>((byte & ~(1u << shift)) | (bit ? 1u << shift : 0u));
            ++at;
        }
    }
    return true;
}

void FrameStream::release(std::int64_t finalBelowBit) {
    while (!held_.empty() && held_.front().areaEndBit <= finalBelowBit) {
        const Held& frame = held_.front();
        if (onFinal)
            onFinal(frame.info.number, std::span(buffer_).subspan(frame.offset, frame.sizeBytes));
        // Only the end of the last released frame is kept; its bytes stay in buffer_ until
        // dropReleased runs.
        releasedBytes_ = frame.offset + frame.sizeBytes;
        held_.pop_front();
    }
}

// Once per read rather than per frame: moving what is held to the front for
// each frame released moved the whole read, frame after frame.
void FrameStream::dropReleased() {
    if (releasedBytes_ == 0) return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(releasedBytes_));
    parsedEnd_ -= releasedBytes_;
    for (Held& frame : held_) {
        frame.offset -= releasedBytes_;
        frame.dataOffset -= releasedBytes_;
    }
    releasedBytes_ = 0;
}

// Maps a bit position to its byte in buffer_ through the held frame whose data area contains it,
// since the areas follow one another in the bit count.
std::size_t FrameStream::byteOffset(std::int64_t position) const {
    for (const Held& frame : held_) {
        if (position < frame.areaEndBit) {
            return frame.dataOffset +
                   static_cast<std::size_t>((position - frame.info.areaBeginBit) / 8);
        }
    }
    return buffer_.size();  // the frame being parsed: not held yet
}

void FrameStream::makeSignature(const Held& frame) {
    // The signature begins with the frame's bytes before its data, followed by its audio bits,
    // which may lie in earlier frames' areas.
    signature_.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(frame.offset),
                      buffer_.begin() + static_cast<std::ptrdiff_t>(frame.dataOffset));
    // The audio bits, packed from the first on, area by area.
    std::int64_t at = frame.info.audioBeginBit;
    std::uint32_t pending = 0;
    int pendingBits = 0;
    for (const Held& area : held_) {
        if (at >= frame.info.audioEndBit) break;
        if (at >= area.areaEndBit) continue;
        const std::int64_t end = std::min(area.areaEndBit, frame.info.audioEndBit);
        const std::uint8_t* bytes = buffer_.data() + area.dataOffset;
        while (at < end) {
            const std::int64_t local = at - area.info.areaBeginBit;
            const int bitInByte = static_cast<int>(local % 8);
            // Takes at most the rest of the current byte: at bit 3 of a byte with 10 bits left,
            // take is 5 and the shift is 0.
            const int take = static_cast<int>(std::min<std::int64_t>(8 - bitInByte, end - at));
            pending = (pending << take) |
                      ((bytes[local / 8] >> (8 - bitInByte - take)) & ((1u << take) - 1));
            pendingBits += take;
            if (pendingBits >= 8) {
                pendingBits -= 8;
                signature_.push_back(static_cast<std::uint8_t>(pending >> pendingBits));
                pending &= (1u << pendingBits) - 1;
            }
            at += take;
        }
    }
    if (pendingBits > 0)
        signature_.push_back(static_cast<std::uint8_t>(pending << (8 - pendingBits)));
}

}  // namespace duetwave::mp3
