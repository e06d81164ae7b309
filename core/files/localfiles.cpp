// The file layer's pieces that are the same on every system.
#include "core/files/localfiles.h"

#include <algorithm>
#include <vector>

#include "core/files/nativefile.h"
#include "core/floor/failure.h"

namespace duetwave {
namespace localfiles {

RuntimeFailure badFileName(const QString& path) {
    return RuntimeFailure(errnum::kBadFileNameOrNumber, QStringLiteral("Bad file name or number"),
                          path);
}

RuntimeFailure notAnOrdinaryFile(const QString& path) {
    return RuntimeFailure(errnum::kPathFileAccessError, QStringLiteral("Not an ordinary file"),
                          path);
}

// Both versions of copy() end here. The bytes pass through one buffer, with each chunk read at the
// source position and written at the same distance into the target.
void copyThroughBuffer(OpenFile& from, std::int64_t fromOffsetBytes, OpenFile& to,
                       std::int64_t toOffsetBytes, std::int64_t byteCount) {
    if (byteCount <= 0) return;
    // The buffer is at most 1 MiB: a 300-byte copy gets a 300-byte buffer, and a 5 MiB copy reuses
    // a 1 MiB buffer five times.
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::int64_t>(byteCount, 1 << 20)));
    while (byteCount > 0) {
        const auto wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(byteCount, static_cast<std::int64_t>(buffer.size())));
        const std::int64_t got = from.readAt(fromOffsetBytes, std::span(buffer.data(), wanted));
        // A read that returns nothing means `from` has ended, so fewer than byteCount bytes are
        // copied.
        if (got == 0) return;
        // Only the bytes read are written, and both positions advance by that count, so a short
        // read never leaves a gap.
        to.writeAt(toOffsetBytes, std::span(buffer.data(), static_cast<std::size_t>(got)));
        fromOffsetBytes += got;
        toOffsetBytes += got;
        byteCount -= got;
    }
}

}  // namespace localfiles

using namespace localfiles;

// Opens the file for writing, writes 64 KiB of zeros past its end, then cuts it back to its old
// size. If the open fails, sizeBytes stays -1 and nothing is cut.
int LocalFiles::writeError(const QString& path, const QString& failureName) {
    constexpr std::int64_t kTriedBytes = 64 * 1024;
    std::int64_t sizeBytes = -1;
    int error = 0;
    try {
        const auto file =
            wrap(std::make_unique<LocalFile>(openForWriting(path), failureName), Use::Writing);
        sizeBytes = file->sizeBytes();
        if (const int refusal = sizeLimitRefusal(sizeBytes + kTriedBytes); refusal != 0) {
            return refusal;
        }
        file->writeAt(sizeBytes, std::vector<std::uint8_t>(kTriedBytes));
        file->close();
    } catch (const RuntimeFailure& failure) {
        error = failure.systemError();
    }
    if (sizeBytes >= 0) truncateQuietly(path, sizeBytes);
    return error;
}

}  // namespace duetwave
