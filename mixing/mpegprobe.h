// Deciding whether a file is MPEG audio (layers I to III) before a decoder
// sees it. Decoders sync very loosely and would play text or pictures as
// noise, so a file counts as MPEG audio only when a chain of real consecutive
// frame headers starts near its beginning.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace duetwave {

struct MpegFrameHeader {
    int version = 0;  // 1 = MPEG-1, 2 = MPEG-2, 25 = MPEG-2.5
    int layer = 0;
    int bitrateKbps = 0;
    int sampleRateHz = 0;
    int channels = 0;
    int frameBytes = 0;  // the whole frame, header included
};

// The header in the first four bytes, when they hold a valid one. Free-format
// frames (no bitrate given) are refused: their length cannot be known.
std::optional<MpegFrameHeader> parseMpegFrameHeader(std::span<const std::uint8_t> bytes);

// Reads up to into.size() bytes at offsetBytes and returns how many it read;
// fewer only at the end of the file or on a failure.
using ReadAt = std::function<std::size_t(std::int64_t offsetBytes, std::span<std::uint8_t> into)>;

struct MpegAudioStart {
    std::int64_t offsetBytes = 0;  // where the first frame begins
    MpegFrameHeader firstFrame;
};

// How many consecutive frames confirm a stream, and how far past the leading
// ID3v2 tags the first of them may begin.
inline constexpr int kMpegFramesToConfirm = 3;
inline constexpr int kMpegSearchBytes = 64 * 1024;

// Where the MPEG audio of a file begins, or nothing when the file is not MPEG
// audio. Leading ID3v2 tags are skipped by their declared size. A shorter
// chain is enough when it starts right there and ends exactly at the end of
// the file or at a trailing tag. Files that begin like another audio
// container (RIFF, AIFF, FLAC, Ogg ...) are never taken.
std::optional<MpegAudioStart> findMpegAudio(const ReadAt& readAt, std::int64_t fileSizeBytes);

}  // namespace duetwave
