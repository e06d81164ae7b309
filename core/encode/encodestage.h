// The encode stage: a WAV file encoded into the output, which takes its name
// only once the encoder has succeeded.
#pragma once

#include <QString>
#include <memory>

#include "core/encode/lame.h"
#include "core/files/replacement.h"
#include "core/pipeline/stage.h"
#include "core/pipeline/stagecontext.h"

namespace duetwave {

// A failing encoder fails with kind EncoderFailed. The new file is held in
// pendingOutput meanwhile, so that a caller that must end at once (the
// window closing) can drop it. The window encodes at lame's default settings.
StageResult encodeStage(const QString& wavePath, const QString& outputPath,
                        std::unique_ptr<ReplacementFile>& pendingOutput,
                        const StageContext& context, const EncoderSettings& settings = {});

}  // namespace duetwave
