#include "core/encode/encoderfailure.h"

namespace duetwave {

// There the encoder comes with the program, as lame.exe in the program folder.
QString missingEncoderMessage() {
    return QStringLiteral(
        "The MP3 encoder (lame.exe) was not found beside Duetwave. Please reinstall Duetwave "
        "and start the mix again.");
}

// Windows raises no exception for a failed write: the encoder reports it and
// exits, which its exit code and a write of this program's own tell.
int writeErrorOfCrash(int) {
    return 0;
}

}  // namespace duetwave
