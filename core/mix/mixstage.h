// The mix stage: two WAV files of one format mixed into a third (MergeWave),
// the merge's bar following.
#pragma once

#include <QString>

#include "core/pipeline/progressdisplay.h"
#include "core/pipeline/stage.h"
#include "core/pipeline/stagecontext.h"

namespace duetwave {

StageResult mixStage(const QString& firstWavePath, const QString& secondWavePath,
                     const QString& mixedWavePath, ProgressDisplay& bar,
                     const StageContext& context);

}  // namespace duetwave
