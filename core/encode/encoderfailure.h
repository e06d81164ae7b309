// What the encoder's end means for the stage that ran it, and the words for
// an encoder that was missing, failed or crashed.
#pragma once

#include <QString>

#include "core/encode/childprocess.h"

namespace duetwave {

// Returns when the encoder succeeded. Throws StopRequested when a stop ended
// it, and otherwise a RuntimeFailure of kind EncoderFailed about outputPath
// (about "lame" when it could not be started).
void takeEncoderResult(const ShellResult& result, const QString& outputPath);

// The failure for an encoder that was missing, failed or crashed, in words
// that say what to do.
QString encoderFailureMessage(const ShellResult& result);

}  // namespace duetwave
