// The whole mix as one stream: both inputs decoded at once, brought to one
// format, mixed block by block and handed to the encoder as they come, with
// nothing written between the stages.
#pragma once

#include <QString>

#include "core/decoders/decodedinput.h"
#include "core/encode/lame.h"
#include "core/mix/mixedstream.h"
#include "core/mp3/segmentjoin.h"
#include "core/pipeline/stage.h"
#include "core/pipeline/stagecontext.h"
#include "core/stream/segmentedencode.h"

namespace duetwave {

// How a segmented encode plans its segments and judges its joins. The
// defaults are the program's; tests shorten the segments so that short mixes
// cross several joins.
struct SegmentTuning {
    mp3::SegmentLimits limits;
    std::int64_t overlapFrames = 400;
    int agreeingFrames = mp3::kAgreeingFramesBeforeCut;
};

struct MixRequest {
    QString firstPath;
    QString secondPath;
    QString outputPath;
    // How many encoders may run at once: one for each segment of the mix. One
    // keeps the single stream into one lame.
    int jobs = 1;
    SegmentTuning tuning = {};
    SegmentedOutcome* outcome = nullptr;  // how the segments came together
    // Where decoding skipped damage in each input, for the shell to tell.
    SkippedDamageLog* skippedDamage = nullptr;

    // The mix as the window makes it, unless asked otherwise: each input's
    // level, how much later the second starts (the first, when negative),
    // and where the mix ends. What saturation cost goes to clipping.
    MixLevels levels = {};
    double secondDelaySeconds = 0;
    MixLength length = MixLength::Longest;
    MixClipping* clipping = nullptr;
    EncoderSettings encoder = {};
};

// The output "-" is standard output, and an output that is a pipe or a device
// is written as a stream; any other output takes its name only once complete.
// With several jobs, a mix long enough is encoded into a file in segments,
// one lame each, into the very bytes one lame writes; at lame's default
// settings only, the joins being known to be exact there. A stream has one
// lame, whose bytes leave as they come.
StageResult mixStreamed(const MixRequest& request, const StageContext& context);

}  // namespace duetwave
