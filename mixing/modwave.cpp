/*
 * Mixes two WAVE files into a third, treating their data as 16-bit values that are halved and
 * added, and reads the few header fields this needs. ReadWaveHeader finds the "fmt" and "data"
 * markers near the start of a file and takes the channels, rate, bits, data position and size from
 * fixed offsets after them. MergeWave reads both headers and copies the input with the larger data
 * to the output, leaving out its data region. It then reopens all three files and fills that
 * region chunk by chunk with mixed values, moving the progress bar once per block. Every file
 * access goes through a WaveFileSystem; localWaveFiles() supplies one built on POSIX descriptors,
 * and the overloads without a WaveFileSystem use it.
 */
#include "mixing/modwave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "app/errorreport.h"
#include "app/failure.h"
#include "mixing/fileio.h"
#include "mixing/uniquefd.h"

namespace duetwave::modWave {
namespace {

// Each merge block holds kMergeBlockValues 16-bit values, two bytes apiece.
constexpr std::int64_t kBlockBytes = kMergeBlockValues * 2;
// The blocks are processed in chunks so that each file sees a few large
// reads and writes instead of one per block; the result is the same.
constexpr std::int64_t kChunkBlocks = 512;
// Each of the three buffers is sized to one full chunk once; a last, shorter chunk uses only the
// front of each.
constexpr std::size_t kChunkValues = static_cast<std::size_t>(kChunkBlocks) * kMergeBlockValues;
// Far enough to hold every field that a marker in the first 100 bytes leads to.
constexpr std::size_t kHeaderReadBytes = 128;

class LocalWaveFile final : public WaveFile {
  public:
    LocalWaveFile(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

    std::int64_t readAt(std::int64_t offsetBytes, std::span<std::uint8_t> into) override {
        // Returns the count of bytes actually read, which the callers treat as possibly short at
        // the end of the file.
        return duetwave::readAt(fd_.get(), offsetBytes, into, path_);
    }

    void writeAt(std::int64_t offsetBytes, std::span<const std::uint8_t> from) override {
        writeAllAt(fd_.get(), offsetBytes, from, path_);
    }

    void close() override {
        // A close error becomes a failure naming the path, so the caller sees it rather than
        // losing it in the destructor.
        if (const int closeError = fd_.close(); closeError != 0)
            throw fileFailure(closeError, path_);
    }

  private:
    UniqueFd fd_;
    QString path_;
};

// Maps an open() errno to the failures the program shows: a name too long becomes "Bad file name
// or number", a missing entry whose folder is also missing becomes "Path not found", and anything
// else goes to fileFailure.
RuntimeFailure openFailure(int errnoValue, const QString& path) {
    if (errnoValue == ENAMETOOLONG) {
        return RuntimeFailure(errnum::kBadFileNameOrNumber,
                              QStringLiteral("Bad file name or number: %1").arg(path));
    }
    if (errnoValue == ENOENT && !QFileInfo(path).absoluteDir().exists()) {
        return RuntimeFailure(errnum::kPathNotFound,
                              QStringLiteral("Path not found: %1").arg(path));
    }
    return fileFailure(errnoValue, path);
}

int openDescriptor(const QString& path, int flags) {
    // An embedded NUL would cut the C string short, so such names and empty ones are refused
    // before any system call.
    if (path.isEmpty() || path.contains(QChar(0))) {
        throw RuntimeFailure(errnum::kBadFileNameOrNumber,
                             QStringLiteral("Bad file name or number: %1").arg(path));
    }
    int fd = -1;
    // open is retried while a signal interrupts it; mode 0666 matters only when O_CREAT makes the
    // file, and the umask narrows it.
    do {
        fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw openFailure(errno, path);
    // Owned from here so that a failing fstat or a folder closes the descriptor before the throw;
    // release() hands it to the caller on success.
    UniqueFd owned(fd);
    // A folder opens on this system but is no file to read or write.
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw fileFailure(errno, path);
    if (S_ISDIR(status.st_mode)) throw fileFailure(EISDIR, path);
    return owned.release();
}

// Copies byteCount bytes from offsetBytes to the same offset, in the kernel
// where it can; stops early where the source ends.
void copyRange(int from, int to, std::int64_t offsetBytes, std::int64_t byteCount,
               const QString& fromPath, const QString& toPath) {
    // copy_file_range advances both offsets itself, so the fallback loop below resumes exactly
    // where the kernel copy stopped.
    loff_t inAt = offsetBytes;
    loff_t outAt = offsetBytes;
    std::int64_t leftBytes = byteCount;
    while (leftBytes > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(leftBytes, 1 << 30));
        const ssize_t copied = ::copy_file_range(from, &inAt, to, &outAt, wanted, 0);
        if (copied > 0) {
            leftBytes -= copied;
            continue;
        }
        // Zero bytes copied means the source ended before byteCount; the rest is not filled.
        if (copied == 0) return;
        if (errno == EINTR) continue;
        // These errors mean the kernel cannot copy between these two files, so the remaining bytes
        // go through plain reads and writes instead of failing.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
        throw fileFailure(errno, toPath);
    }
    // At most 1 MiB, smaller when fewer bytes remain.
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::int64_t>(leftBytes, 1 << 20)));
    while (leftBytes > 0) {
        const auto wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(leftBytes, static_cast<std::int64_t>(buffer.size())));
        const std::int64_t got = readAt(from, inAt, std::span(buffer.data(), wanted), fromPath);
        // A read of zero bytes is the source's end, the same early stop as in the kernel loop.
        if (got == 0) return;
        writeAllAt(to, outAt, std::span(buffer.data(), static_cast<std::size_t>(got)), toPath);
        inAt += got;
        outAt += got;
        leftBytes -= got;
    }
}

class LocalWaveFileSystem final : public WaveFileSystem {
  public:
    std::unique_ptr<WaveFile> openForReading(const QString& path) override {
        return std::make_unique<LocalWaveFile>(openDescriptor(path, O_RDONLY), path);
    }

    std::unique_ptr<WaveFile> openForWriting(const QString& path) override {
        return std::make_unique<LocalWaveFile>(openDescriptor(path, O_WRONLY | O_CREAT), path);
    }

    void copyFile(const QString& fromPath, const QString& toPath, std::int64_t gapStartBytes,
                  std::int64_t gapBytes) override {
        // The source opens first, so a missing source is reported before anything else; the
        // self-copy check comes before the target is opened with O_TRUNC, which would otherwise
        // empty the source.
        UniqueFd from(openDescriptor(fromPath, O_RDONLY));
        if (sameFile(fromPath, toPath)) {
            throw RuntimeFailure(
                errnum::kPermissionDenied,
                QStringLiteral("A file cannot be copied onto itself: %1").arg(toPath));
        }
        struct stat source {};
        if (::fstat(from.get(), &source) != 0) throw fileFailure(errno, fromPath);
        const std::int64_t sourceBytes = source.st_size;
        UniqueFd to(openDescriptor(toPath, O_WRONLY | O_CREAT | O_TRUNC));
        try {
            // Example: a 5000-byte source with gapStartBytes 44 and gapBytes 4096 copies bytes 0
            // to 43 and 4140 to 4999, each to the same offset, and leaves 44 to 4139 unwritten.
            const std::int64_t headBytes = std::clamp<std::int64_t>(gapStartBytes, 0, sourceBytes);
            const std::int64_t tailStartBytes =
                std::max<std::int64_t>(gapStartBytes + gapBytes, headBytes);
            copyRange(from.get(), to.get(), 0, headBytes, fromPath, toPath);
            if (tailStartBytes < sourceBytes) {
                copyRange(from.get(), to.get(), tailStartBytes, sourceBytes - tailStartBytes,
                          fromPath, toPath);
            }
            // release() first, so the descriptor is closed here exactly once and its close error
            // is seen.
            if (::close(to.release()) != 0) throw fileFailure(errno, toPath);
        } catch (...) {
            // Any failure, the close's included, removes the partial target before the failure
            // goes on.
            removeFile(toPath);
            throw;
        }
    }

    // Both stats must succeed, so a missing path gives false; stat follows links, so a link to an
    // input counts as the same file.
    bool sameFile(const QString& firstPath, const QString& secondPath) override {
        struct stat first {};
        struct stat second {};
        return ::stat(QFile::encodeName(firstPath).constData(), &first) == 0 &&
               ::stat(QFile::encodeName(secondPath).constData(), &second) == 0 &&
               first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }

    // Only a regular file: an output path may name a device or a link.
    void removeFile(const QString& path) override {
        // lstat examines a link itself, so a link is never followed to delete its target; an
        // unlink failure is ignored.
        const QByteArray name = QFile::encodeName(path);
        struct stat status {};
        if (::lstat(name.constData(), &status) == 0 && S_ISREG(status.st_mode)) {
            ::unlink(name.constData());
        }
    }
};

WaveInfo failureRecord() {
    WaveInfo record;
    // A DataPos of -1 marks a header that could not be read.
    record.DataPos = -1;
    return record;
}

// Plain byte-by-byte search; -1 when the marker is absent or the span is shorter than it.
std::int64_t findMarker(std::span<const std::uint8_t> searched, const char* marker) {
    const std::size_t markerBytes = std::strlen(marker);
    for (std::size_t at = 0; at + markerBytes <= searched.size(); ++at) {
        if (std::memcmp(searched.data() + at, marker, markerBytes) == 0) {
            return static_cast<std::int64_t>(at);
        }
    }
    return -1;
}

// A little-endian field; bytes beyond the end of what was read count as 0.
std::uint32_t fieldBits(std::span<const std::uint8_t> present, std::int64_t offsetBytes,
                        int widthBytes) {
    // Example: bytes 0x01 0x02 at the offset give 0x0201; negative offsets also count as 0.
    std::uint32_t bits = 0;
    for (int k = 0; k < widthBytes; ++k) {
        const std::int64_t at = offsetBytes + k;
        if (at >= 0 && at < static_cast<std::int64_t>(present.size())) {
            bits |= static_cast<std::uint32_t>(present[static_cast<std::size_t>(at)]) << (8 * k);
        }
    }
    return bits;
}

void setProgressFromBytes(std::int64_t doneBytes, std::int64_t totalBytes,
                          ProgressDisplay& progress) noexcept {
    // A zero total would divide by zero, so the bar is left as it is.
    if (totalBytes == 0) return;
    // Example: 300 of 1200 bytes gives 25; on the last block done can pass total and give more
    // than 100.
    const std::int64_t percent = doneBytes * 100 / totalBytes;
    // Beyond int the bar would refuse it anyway.
    if (percent < INT_MIN || percent > INT_MAX) return;
    // Failures of the bar are swallowed, as the function is noexcept and a merge must not stop for
    // its bar.
    try {
        progress.setValue(static_cast<int>(percent));
    } catch (...) {
    }
}

std::span<std::uint8_t> bytesOf(std::vector<std::int16_t>& values, std::size_t valueCount) {
    // valueCount must not exceed values.size(); the bytes are in native order.
    return {reinterpret_cast<std::uint8_t*>(values.data()), valueCount * 2};
}

// Used on big-endian machines only.
[[maybe_unused]] void swapBytes(std::span<std::int16_t> values) {
    for (auto& value : values) {
        const auto bits = static_cast<std::uint16_t>(value);
        // Swaps the two bytes: 0x1234 becomes 0x3412.
        value = static_cast<std::int16_t>(static_cast<std::uint16_t>((bits >> 8) | (bits << 8)));
    }
}

// How many values of a chunk that starts at offset P lie wholly inside an
// input's data: the value at p takes part when p + 2 <= dataSizeBytes.
std::size_t valuesTakingPart(std::int32_t dataSizeBytes, std::int64_t chunkStartBytes,
                             std::size_t chunkValues) {
    // Example: 11 data bytes and a chunk at 4 leave 7 bytes inside, so 3 values; the odd last byte
    // takes no part. A chunk at or past the end, or a negative size, gives 0.
    const std::int64_t insideBytes = static_cast<std::int64_t>(dataSizeBytes) - chunkStartBytes;
    if (insideBytes <= 0) return 0;
    return std::min(static_cast<std::size_t>(insideBytes / 2), chunkValues);
}

// Fills the chunk with the input's values that take part, and zeros after
// them. The whole chunk is read even where no value takes part, so that a
// failing file is noticed as the block-by-block reads would notice it.
void readTakingPart(WaveFile& file, const WaveInfo& info, std::int64_t chunkStartBytes,
                    std::vector<std::int16_t>& values, std::size_t chunkValues) {
    // DataPos points at the data size field, so the values start 4 bytes later; each input uses
    // its own DataPos.
    const std::int64_t offsetBytes = static_cast<std::int64_t>(info.DataPos) + 4 + chunkStartBytes;
    const auto readBytes =
        static_cast<std::size_t>(file.readAt(offsetBytes, bytesOf(values, chunkValues)));
    const std::size_t takingPart = valuesTakingPart(info.DataSize, chunkStartBytes, chunkValues);
    // A file shorter than its declared data gives zeros where it ends.
    const std::size_t keptBytes = std::min(readBytes, takingPart * 2);
    std::memset(reinterpret_cast<std::uint8_t*>(values.data()) + keptBytes, 0,
                chunkValues * 2 - keptBytes);
    if constexpr (std::endian::native == std::endian::big) {
        // Only the values taking part are swapped; zeros read the same in either order.
        swapBytes({values.data(), takingPart});
    }
}

// One block of the mixing rule. Values outside an input's data were zeroed
// when read, so they add nothing. A fixed count of distinct buffers lets the
// compiler mix many values per instruction.
void mixBlock(const std::int16_t* __restrict first, const std::int16_t* __restrict second,
              std::int16_t* __restrict mixed) {
    for (int i = 0; i < kMergeBlockValues; ++i) {
        // Halving before adding keeps the sum within int16: 32767/2 + 32767/2 = 32766. Division
        // truncates toward zero, so -3/2 + 1/2 = -1 + 0 = -1.
        mixed[i] = static_cast<std::int16_t>(first[i] / 2 + second[i] / 2);
    }
}

}  // namespace

WaveFileSystem& localWaveFiles() {
    // One shared instance, created on first use.
    static LocalWaveFileSystem files;
    return files;
}

WaveInfo ReadWaveHeader(const QString& path, MessageSink& messages) {
    return ReadWaveHeader(path, messages, localWaveFiles());
}

WaveInfo ReadWaveHeader(const QString& path, MessageSink& messages, WaveFileSystem& files) {
    std::array<std::uint8_t, kHeaderReadBytes> head{};
    std::size_t headBytes = 0;
    try {
        auto file = files.openForReading(path);
        // A short file leaves headBytes below 128; fields beyond it read as 0.
        headBytes = static_cast<std::size_t>(file->readAt(0, head));
        file->close();
    } catch (const RuntimeFailure& failure) {
        if (failure.number() == errnum::kBadFileNameOrNumber) {
            messages.showMessage(QStringLiteral("The file is not found."),
                                 MessageStyle::Exclamation, QStringLiteral("Error Message"));
            return failureRecord();
        }
        // A missing file reads as an empty one.
        if (failure.number() != errnum::kFileNotFound) return failureRecord();
        headBytes = 0;
    } catch (...) {
        return failureRecord();
    }

    const std::span<const std::uint8_t> present(head.data(), headBytes);
    // Only the first kHeaderSearchBytes are searched for markers, while the fields after a marker
    // may lie anywhere in the 128 bytes read.
    const auto searched = present.first(std::min<std::size_t>(headBytes, kHeaderSearchBytes));
    const std::int64_t fmtAt = findMarker(searched, "fmt");
    const std::int64_t dataAt = findMarker(searched, "data");

    WaveInfo info;
    // Offsets count from the start of the "fmt" marker: channels 10, rate 12, bits per sample 22
    // bytes after it.
    info.Channels = static_cast<std::int16_t>(fieldBits(present, fmtAt + 10, 2));
    info.SampleRate = static_cast<std::int32_t>(fieldBits(present, fmtAt + 12, 4));
    info.BitsPerSample = static_cast<std::int16_t>(fieldBits(present, fmtAt + 22, 2));
    // Example: "data" at byte 36 gives DataPos 40, the size from bytes 40 to 43, and values from
    // byte 44 on.
    info.DataPos = static_cast<std::int32_t>(dataAt + 4);
    info.DataSize = static_cast<std::int32_t>(fieldBits(present, dataAt + 4, 4));
    return info;
}

void UpdateProgress(std::int32_t doneBytes, std::int32_t totalBytes, ProgressDisplay& progress) {
    // The 32-bit counts are widened and keep the zero-total and range rules of the helper.
    setProgressFromBytes(doneBytes, totalBytes, progress);
}

bool MergeWave(const QString& firstPath, const QString& secondPath, const QString& outputPath,
               ProgressDisplay& progress, MessageSink& messages) {
    return MergeWave(firstPath, secondPath, outputPath, progress, messages, localWaveFiles());
}

bool MergeWave(const QString& firstPath, const QString& secondPath, const QString& outputPath,
               ProgressDisplay& progress, MessageSink& messages, WaveFileSystem& files) {
    // Every step runs through report.run with a number of its own; where its result is checked,
    // false ends the merge.
    ErrorReport report(messages, QStringLiteral("modWave.MergeWave"));

    std::vector<std::int16_t> firstValues;
    std::vector<std::int16_t> secondValues;
    std::vector<std::int16_t> mixedValues;
    // The buffers are allocated before any file is touched, so a lack of memory leaves nothing on
    // disk.
    if (!report.run(100, [&] { firstValues.resize(kChunkValues); }) ||
        !report.run(102, [&] { secondValues.resize(kChunkValues); }) ||
        !report.run(104, [&] { mixedValues.resize(kChunkValues); })) {
        return false;
    }

    std::array<WaveInfo, 2> info{failureRecord(), failureRecord()};
    // If reading a header throws, its entry keeps the failure record set above.
    report.run(106, [&] { info[0] = ReadWaveHeader(firstPath, messages, files); });
    report.run(108, [&] { info[1] = ReadWaveHeader(secondPath, messages, files); });

    // Ties pick the first input; the output takes the header and layout of the one with the larger
    // DataSize.
    const int longer =
        report.condition(110, [&] { return info[0].DataSize >= info[1].DataSize; }) ? 0 : 1;
    const QString& longerPath = longer == 0 ? firstPath : secondPath;
    // P counts in 64 bits: near the largest data sizes the last block ends
    // beyond what 32 bits hold.
    const std::int64_t longerSizeBytes = info[longer].DataSize;
    // Always one block more than the whole blocks in the data: data exactly 2 blocks long gives 3,
    // the last all zeros; a negative size gives 1.
    const std::int64_t blockCount = longerSizeBytes >= 0 ? longerSizeBytes / kBlockBytes + 1 : 1;
    const std::int64_t outputDataStart = static_cast<std::int64_t>(info[longer].DataPos) + 4;
    // The blocks overwrite the copy's data region whole, so the copy leaves
    // that region out. Copying over an input would destroy it before it is read.
    if (!report.run(longer == 0 ? 114 : 118, [&] {
            // Checked before copyFile, because the copy truncates the output.
            if (files.sameFile(outputPath, firstPath) || files.sameFile(outputPath, secondPath)) {
                throw RuntimeFailure(
                    errnum::kPermissionDenied,
                    QStringLiteral("The output file is one of the inputs: %1").arg(outputPath));
            }
            // The output gets the longer input's header and any bytes past the block span, at
            // their own offsets; the span itself is filled by the loop below.
            files.copyFile(longerPath, outputPath, outputDataStart, blockCount * kBlockBytes);
        })) {
        return false;
    }

    std::unique_ptr<WaveFile> firstFile;
    std::unique_ptr<WaveFile> secondFile;
    std::unique_ptr<WaveFile> outputFile;
    // Closes all three files by destruction before removing the output, and returns false so each
    // failure path can end with return abandon().
    const auto abandon = [&] {
        firstFile.reset();
        secondFile.reset();
        outputFile.reset();
        files.removeFile(outputPath);
        return false;
    };
    // openForWriting does not truncate, so the header and tail copied above stay in the output.
    if (!report.run(120, [&] { firstFile = files.openForReading(firstPath); }) ||
        !report.run(122, [&] { secondFile = files.openForReading(secondPath); }) ||
        !report.run(124, [&] { outputFile = files.openForWriting(outputPath); })) {
        return abandon();
    }

    std::int64_t positionBytes = 0;
    for (std::int64_t blocksDone = 0; blocksDone < blockCount;) {
        // The last chunk may hold fewer than kChunkBlocks blocks.
        const std::int64_t chunkBlocks = std::min(kChunkBlocks, blockCount - blocksDone);
        const auto chunkValues = static_cast<std::size_t>(chunkBlocks) * kMergeBlockValues;
        const std::int64_t chunkStartBytes = positionBytes;

        // Both inputs are read at the same offset into their data, each counted from its own data
        // start.
        if (!report.run(126,
                        [&] {
                            readTakingPart(*firstFile, info[0], chunkStartBytes, firstValues,
                                           chunkValues);
                        }) ||
            !report.run(128, [&] {
                readTakingPart(*secondFile, info[1], chunkStartBytes, secondValues, chunkValues);
            })) {
            return abandon();
        }
        for (std::int64_t block = 0; block < chunkBlocks; ++block) {
            const auto at = static_cast<std::size_t>(block) * kMergeBlockValues;
            mixBlock(firstValues.data() + at, secondValues.data() + at, mixedValues.data() + at);
        }
        for (std::int64_t block = 0; block < chunkBlocks; ++block) {
            // Moving once per block gives the bar the same steps as a block-by-block merge; the
            // last block may carry it past 100.
            positionBytes += kBlockBytes;
            setProgressFromBytes(positionBytes, longerSizeBytes, progress);
        }
        if constexpr (std::endian::native == std::endian::big) {
            // The mix was computed on native values, so it is turned back to little-endian before
            // writing.
            swapBytes({mixedValues.data(), chunkValues});
        }
        if (!report.run(142, [&] {
                outputFile->writeAt(outputDataStart + chunkStartBytes,
                                    bytesOf(mixedValues, chunkValues));
            })) {
            return abandon();
        }
        blocksDone += chunkBlocks;
    }

    report.run(146, [&] { progress.setValue(100); });

    // Only the output's closing decides whether the merge is complete.
    report.run(148, [&] { firstFile->close(); });
    // A failure closing an input is reported but does not change the result.
    report.run(150, [&] { secondFile->close(); });
    // A failing output close removes the output, so a false result never leaves a file behind.
    if (!report.run(152, [&] { outputFile->close(); })) return abandon();
    return true;
}

}  // namespace duetwave::modWave
