// The stage that brings two decoded WAV files to one format
// (matchWaveFormats).
#pragma once

#include <QString>

#include "core/pipeline/stage.h"
#include "core/pipeline/stagecontext.h"

namespace duetwave {

StageResult matchFormatsStage(const QString& firstWavePath, const QString& secondWavePath,
                              const StageContext& context);

}  // namespace duetwave
