/*
 * Runs format matching as a pipeline stage: it announces Stage::MatchingFormats on the context,
 * then runs matchWaveFormats on both paths under runStage with the cancel token.
 */
#include "core/match/matchstage.h"

#include "core/match/formatmatch.h"

namespace duetwave {

StageResult matchFormatsStage(const QString& firstWavePath, const QString& secondWavePath,
                              const StageContext& context) {
    context.begins(Stage::MatchingFormats);
    return runStage(context.cancel,
                    [&] { matchWaveFormats(firstWavePath, secondWavePath, context); });
}

}  // namespace duetwave
