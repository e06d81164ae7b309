// What the encoder's end means for the stage that ran it, and the words for
// an encoder that was missing, failed or crashed.
#pragma once

#include <QString>

#include "core/encode/childprocess.h"
#include "core/files/replacement.h"

namespace duetwave {

// Returns when the encoder succeeded. Throws StopRequested when a stop ended
// it. A failed write of the output, found from the signal it raised or by a
// write of this program's own into `output` (the file the encoder wrote, when
// there is one), throws a RuntimeFailure of kind OutputNotWritten that tells
// why; any other failure one of kind EncoderFailed about outputPath (about
// "lame" when it could not be started).
void takeEncoderResult(const ShellResult& result, const QString& outputPath,
                       ReplacementFile* output = nullptr);

// The failure for an encoder that was missing, failed or crashed, in words
// that say what to do.
QString encoderFailureMessage(const ShellResult& result);

// The words for a missing encoder: where this system's comes from
// (encoderfailure_posix.cpp, encoderfailure_windows.cpp).
QString missingEncoderMessage();

// The write error behind an encoder that crashed with crashCode (a signal, or
// Windows' exception code), or 0 when its crash tells of none.
int writeErrorOfCrash(int crashCode);

}  // namespace duetwave
