/*
 * Joins several encoders' streams into one. It hands on each segment's frames from its cut up to
 * the next cut and counts them into the totals for the tag. From the second segment on, it
 * rewrites the stuffing so that it continues the phase the previous segment left, carrying that
 * phase forward through the gap callbacks.
 */
#include "core/mp3/segmentstitch.h"

#include <limits>

#include "core/mp3/framestream.h"
#include "core/mp3/mp3frame.h"

namespace duetwave::mp3 {
namespace {

// Frames read past the next cut before all before it is final.
constexpr std::int64_t kFramesPastCut = 8;
// The frames go out in pieces of about this size rather than one write each.
constexpr std::size_t kWriteBytes = 64 * 1024;

}  // namespace

std::optional<MusicTotals> stitchSegments(
    std::span<const StitchedSegment> segments,
    const std::function<void(std::span<const std::uint8_t> bytes)>& write) {
    MusicTotals totals;
    std::vector<std::uint8_t> chunk(64 * 1024);
    std::vector<std::uint8_t> out;
    const auto writeOut = [&] {
        if (!out.empty()) write(out);
        out.clear();
    };
    // The single encoder's stuffing phase at the cut, before the cut's gap:
    // the phase the earlier segment had there as written.
    bool phaseAtCut = false;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const StitchedSegment& segment = segments[k];
        const bool last = k + 1 == segments.size();
        const std::int64_t cut = segment.cutFrame;
        const std::int64_t nextCut =
            last ? std::numeric_limits<std::int64_t>::max() : segments[k + 1].cutFrame;
        FrameStream frames(segment.firstFrame);
        bool ownAtCut = false;
        bool ownAtNextCut = false;
        // The first segment keeps its own stuffing; each later one takes up the phase carried over
        // from the segment before.
        if (k > 0) frames.alignFrom(cut, phaseAtCut);
        frames.onGap = [&](std::int64_t frame, bool phase) {
            if (frame == cut) ownAtCut = phase;
            if (frame == nextCut) ownAtNextCut = phase;
        };
        frames.onFinal = [&](std::int64_t frame, std::span<const std::uint8_t> bytes) {
            if (frame < cut || frame >= nextCut) return;
            out.insert(out.end(), bytes.begin(), bytes.end());
            if (out.size() >= kWriteBytes) writeOut();
            // The CRC runs on across frames and segments, so it equals a single sum over all the
            // bytes handed on.
            totals.musicCrc = crc16(bytes, totals.musicCrc);
            totals.audioBytes += static_cast<std::uint32_t>(bytes.size());
            ++totals.frames;
        };
        bool whole = false;
        for (;;) {
            const std::size_t got = segment.read(chunk);
            if (got == 0) {
                whole = true;
                break;
            }
            if (!frames.feed(std::span(chunk.data(), got))) return std::nullopt;
            // A segment other than the last stops once it is more than eight frames past the next
            // cut, and the rest of its output is never read.
            if (!last && segment.firstFrame + frames.framesRead() > nextCut + kFramesPastCut) break;
        }
        // Only the last segment, read to its end, runs its final gap to the end of its frame.
        if (last && whole && !frames.finish()) return std::nullopt;
        const bool flipped = k > 0 && ownAtCut != phaseAtCut;
        // If the own phase at the cut is false where true was wanted, the segment is flipped, so
        // an own phase of true at the next cut is handed on as false.
        phaseAtCut = ownAtNextCut != flipped;
    }
    writeOut();
    return totals;
}

// Returns just the tag frame, and only when head holds all of it.
std::vector<std::uint8_t> tagTemplateAt(std::span<const std::uint8_t> head) {
    const auto header = parseMpegFrameHeader(head);
    if (!header || !isTagFrame(head, *header) ||
        static_cast<std::size_t>(header->frameBytes) > head.size()) {
        return {};
    }
    return {head.begin(), head.begin() + header->frameBytes};
}

}  // namespace duetwave::mp3
