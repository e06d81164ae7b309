/*
 * Runs the mix as a pipeline stage: it announces Stage::Mixing, then, under runStage with the
 * cancel token, has MergeWave mix the two WAV files into the third.
 */
#include "core/mix/mixstage.h"

#include "core/mix/modwave.h"

namespace duetwave {

StageResult mixStage(const QString& firstWavePath, const QString& secondWavePath,
                     const QString& mixedWavePath, ProgressDisplay& bar,
                     const StageContext& context) {
    context.begins(Stage::Mixing);
    return runStage(context.cancel, [&] {
        modWave::MergeWave(firstWavePath, secondWavePath, mixedWavePath, bar, context.files,
                           context.cancel);
    });
}

}  // namespace duetwave
