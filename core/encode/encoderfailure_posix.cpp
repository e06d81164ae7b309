#include <cerrno>
#include <csignal>

#include "core/encode/encoderfailure.h"

namespace duetwave {

QString missingEncoderMessage() {
    return QStringLiteral(
        "The MP3 encoder (lame) was not found. Please install it (for example with "
        "\"sudo apt install lame\") and start the mix again.");
}

// A write into a pipe without a reader, or a file past the size limit,
// raises a signal of its own.
int writeErrorOfCrash(int crashCode) {
    if (crashCode == SIGPIPE) return EPIPE;
    if (crashCode == SIGXFSZ) return EFBIG;
    return 0;
}

}  // namespace duetwave
