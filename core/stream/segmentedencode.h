// The streamed mix encoded on several cores: one lame for each segment of the
// mix, each handed the very samples one lame would be handed at the same
// places (the run), their frames joined where two of them agree (the judge),
// stitched into one stream, and the tag written for the whole. The result is
// byte for byte what one "lame -h" writes.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/encode/childprocess.h"
#include "core/files/filelayer.h"
#include "core/floor/canceltoken.h"
#include "core/mp3/segmentjoin.h"
#include "core/pipeline/pcmstream.h"

namespace duetwave {

struct SegmentedEncoding {
    // The encoder frame each segment begins at, the first 0 (planSegments).
    std::vector<std::int64_t> segmentStarts;
    // A join later than this after its segment's start counts as a fallback:
    // the earlier encoder went on past where it was expected to stop.
    std::int64_t overlapFrames = 400;
    int agreeingFrames = mp3::kAgreeingFramesBeforeCut;
};

// How the segments came together, for the benchmark and the tests.
struct SegmentedOutcome {
    int segments = 0;
    int fallbacks = 0;
    std::vector<std::int64_t> cutsAfterStart;
};

// The mix, once for each segment and once more to be read whole beside
// them, for the gain; every one the whole mix from its first sample, all alike.
struct SegmentSources {
    std::vector<std::unique_ptr<PcmStream>> segments;
    std::unique_ptr<PcmStream> whole;
};

// Where the MP3 goes: written from its start on; for a file, once all is
// written, its first frame is written again with the tag of the whole.
struct Mp3Destination {
    std::function<void(std::span<const std::uint8_t> bytes)> write;
    // None for a stream, which gets no tag, as from lame writing to a pipe.
    std::function<void(std::span<const std::uint8_t> firstFrame)> rewriteFirstFrame;
};

// Encodes with one lame for each segment's source; the private folder holds
// the segments' MP3 meanwhile.
// A failure of a source throws once every encoder has ended, and a fault of
// the folder SegmentFolderFault; the result tells the encoders' end: the
// first that failed, one that stopped writing, or a stop.
// progress: the frames handed over to all encoders together.
ShellResult EncodeSegmented(FileLayer& files, SegmentSources sources, const SegmentedEncoding& plan,
                            const QString& encoder, const QString& workFolder,
                            const Mp3Destination& destination, CancelToken* cancel,
                            const std::function<void(std::int64_t framesDone)>& progress,
                            SegmentedOutcome* outcome = nullptr);

}  // namespace duetwave
