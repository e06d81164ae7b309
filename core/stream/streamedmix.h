// The whole mix as one stream: both inputs decoded at once, brought to one
// format, mixed block by block and handed to the encoder as they come, with
// nothing written between the stages.
#pragma once

#include <QString>

#include "core/pipeline/stage.h"
#include "core/pipeline/stagecontext.h"

namespace duetwave {

struct MixRequest {
    QString firstPath;
    QString secondPath;
    QString outputPath;
};

// The output "-" is standard output, and an output that is a pipe or a device
// is written as a stream; any other output takes its name only once complete.
StageResult mixStreamed(const MixRequest& request, const StageContext& context);

}  // namespace duetwave
