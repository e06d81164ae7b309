// The decode stage: one input decoded into a WAV file of the program's layout.
#pragma once

#include <QString>

#include "core/decode/mp3towave.h"
#include "core/pipeline/stage.h"
#include "core/pipeline/stagecontext.h"

namespace duetwave {

// The converter is the decoder's state, which its owner keeps.
StageResult decodeStage(WaveConverter& converter, const QString& inputPath, const QString& wavePath,
                        const StageContext& context);

}  // namespace duetwave
