/*
 * Marks the decoding stage as begun for the input, then runs the converter's WAV conversion
 * through runStage with the context's cancel token.
 */
#include "core/decode/decodestage.h"

namespace duetwave {

StageResult decodeStage(WaveConverter& converter, const QString& inputPath, const QString& wavePath,
                        const StageContext& context) {
    context.begins(Stage::Decoding, inputPath);
    return runStage(context.cancel,
                    [&] { converter.ConvertMp3ToWave(inputPath, wavePath, context.cancel); });
}

}  // namespace duetwave
