// Deciding whether a file is MPEG audio (layers I to III) before a decoder
// sees it. Decoders sync very loosely and would play text, pictures or the
// sample data of a module as noise, so a file counts as MPEG audio only on
// real evidence: a run of consecutive frames of one stream near its beginning.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/files/filelayer.h"

namespace duetwave {

struct MpegFrameHeader {
    int version = 0;  // 1 = MPEG-1, 2 = MPEG-2, 25 = MPEG-2.5
    int layer = 0;
    int bitrateKbps = 0;  // 0 for a free-format frame
    int sampleRateHz = 0;
    int channels = 0;
    bool freeFormat = false;  // no bitrate given: only the next header shows the length
    bool hasCrc = false;
    int paddingBytes = 0;  // 0, or the slot a padded frame adds (4 bytes in layer I, else 1)
    int frameBytes = 0;    // the whole frame, header included; 0 when free format
};

// The header in the first four bytes, when they hold a valid one.
std::optional<MpegFrameHeader> parseMpegFrameHeader(std::span<const std::uint8_t> bytes);

// How long the side information of a layer III frame with this header is.
int sideInfoBytes(const MpegFrameHeader& header);

// Header, check word and side information of a layer III frame: what comes
// before its data area, and what its check word covers.
int headBytes(const MpegFrameHeader& header);
inline constexpr int kMpegHeaderBytes = 4;
inline constexpr int kMpegCheckWordBytes = 2;
inline constexpr int kMaxSideInfoBytes = 32;  // MPEG-1 stereo
inline constexpr int kMaxHeadBytes = kMpegHeaderBytes + kMpegCheckWordBytes + kMaxSideInfoBytes;

// Reads of the lengthBytes that begin at startBytes, as if they were the whole file.
ReadAt readWithin(ReadAt whole, std::int64_t startBytes, std::int64_t lengthBytes);

struct MpegAudioStart {
    std::int64_t offsetBytes = 0;  // where the first frame begins
    std::int64_t endBytes = 0;     // where the audio ends: before the trailing tags
    MpegFrameHeader firstFrame;
    // Whether bytes that are no frames lie between the leading tags and the
    // first frame.
    bool behindJunk = false;
};

// How many consecutive frames confirm a stream that begins right behind the
// leading ID3v2 tags, and how many one that begins behind other bytes; how
// far past the tags the first frame may begin; and the longest frame looked
// for (libmpg123's limit, reached by free-format frames only).
inline constexpr int kMpegFramesToConfirm = 3;
inline constexpr int kMpegFramesBehindJunk = 16;
inline constexpr int kMpegSearchBytes = 64 * 1024;
inline constexpr int kMaxMpegFrameBytes = 3456;
// The decoder reads the frames it decodes in pieces of this size at most,
// each holding many frames, rather than one read for each header and frame.
inline constexpr int kMpegReadAheadBytes = 8 * kMaxMpegFrameBytes;

// Where the MPEG audio of a file of fileSizeBytes begins and ends, or nothing
// when it is not MPEG audio. Leading ID3v2 tags are skipped by their declared
// size, with any zero padding behind them; trailing ID3v1, APE, Lyrics3 and
// ID3v2 tags are cut off. A run right behind the leading tags confirms the
// stream with kMpegFramesToConfirm frames, or with fewer (down to one) that
// end where the audio ends, or where only zero padding follows them. Behind
// junk, bytes that are no frames, a run must hold kMpegFramesBehindJunk
// frames, or at least kMpegFramesToConfirm that end the audio so; a
// free-format stream is never taken behind junk.
// Behind junk and in free-format streams, a frame that repeats the one before
// it byte for byte does not count: data that repeats with a frame's period,
// such as a waveform in a module's samples, chains for as long as it repeats.
// Files that begin like another audio container (RIFF, AIFF, FLAC, Ogg ...)
// are never taken.
std::optional<MpegAudioStart> findMpegAudio(const ReadAt& readAt, std::int64_t fileSizeBytes);

}  // namespace duetwave
