#include "core/mix/modwave.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "core/files/outputcheck.h"
#include "core/floor/errorreport.h"
#include "core/floor/failure.h"
#include "core/mix/mixrule.h"
#include "core/pipeline/stage.h"

namespace duetwave::modWave {
namespace {

constexpr std::int64_t kBlockBytes = kMergeBlockValues * 2;
// The blocks are processed in chunks so that each file sees a few large
// reads and writes instead of one per block; the result is the same.
constexpr std::int64_t kChunkBlocks = 512;
constexpr std::size_t kChunkValues = static_cast<std::size_t>(kChunkBlocks) * kMergeBlockValues;
// Far enough to hold every field that a marker in the first 100 bytes leads to.
constexpr std::size_t kHeaderReadBytes = 128;

WaveInfo failureRecord() {
    WaveInfo record;
    record.DataPos = -1;
    return record;
}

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
                          ProgressDisplay& progress) {
    if (totalBytes == 0) return;
    const std::int64_t percent = doneBytes * 100 / totalBytes;
    // Beyond int the bar would refuse it anyway.
    if (percent < INT_MIN || percent > INT_MAX) return;
    try {
        progress.setValue(static_cast<int>(percent));
    } catch (const RuntimeFailure&) {
        // The last block counts past the end, and the bar refuses a value
        // over 100: it keeps the one it has, and the merge goes on.
    }
}

std::span<std::uint8_t> bytesOf(std::vector<std::int16_t>& values, std::size_t valueCount) {
    return {reinterpret_cast<std::uint8_t*>(values.data()), valueCount * 2};
}

// Used on big-endian machines only.
[[maybe_unused]] void swapBytes(std::span<std::int16_t> values) {
    for (auto& value : values) {
        const auto bits = static_cast<std::uint16_t>(value);
        value = static_cast<std::int16_t>(static_cast<std::uint16_t>((bits >> 8) | (bits << 8)));
    }
}

// How many values of a chunk that starts at offset P lie wholly inside an
// input's data: the value at p takes part when p + 2 <= dataSizeBytes.
std::size_t valuesTakingPart(std::int32_t dataSizeBytes, std::int64_t chunkStartBytes,
                             std::size_t chunkValues) {
    const std::int64_t insideBytes = static_cast<std::int64_t>(dataSizeBytes) - chunkStartBytes;
    if (insideBytes <= 0) return 0;
    return std::min(static_cast<std::size_t>(insideBytes / 2), chunkValues);
}

// Fills the chunk with the input's values that take part, and zeros after
// them. The whole chunk is read even where no value takes part, so that a
// failing file is noticed as the block-by-block reads would notice it.
void readTakingPart(OpenFile& file, const WaveInfo& info, std::int64_t chunkStartBytes,
                    std::vector<std::int16_t>& values, std::size_t chunkValues) {
    const std::int64_t offsetBytes = static_cast<std::int64_t>(info.DataPos) + 4 + chunkStartBytes;
    const auto readBytes =
        static_cast<std::size_t>(file.readAt(offsetBytes, bytesOf(values, chunkValues)));
    const std::size_t takingPart = valuesTakingPart(info.DataSize, chunkStartBytes, chunkValues);
    // A file shorter than its declared data gives zeros where it ends.
    const std::size_t keptBytes = std::min(readBytes, takingPart * 2);
    std::memset(reinterpret_cast<std::uint8_t*>(values.data()) + keptBytes, 0,
                chunkValues * 2 - keptBytes);
    if constexpr (std::endian::native == std::endian::big) {
        swapBytes({values.data(), takingPart});
    }
}

}  // namespace

WaveInfo ReadWaveHeader(const QString& path, FileLayer& files) {
    std::array<std::uint8_t, kHeaderReadBytes> head{};
    std::size_t headBytes = 0;
    try {
        const auto file = files.openForReading(path);
        headBytes = static_cast<std::size_t>(file->readAt(0, head));
        file->close();
    } catch (const RuntimeFailure& failure) {
        // A missing file reads as an empty one.
        if (failure.number() != errnum::kFileNotFound) throw;
        headBytes = 0;
    }

    const std::span<const std::uint8_t> present(head.data(), headBytes);
    const auto searched = present.first(std::min<std::size_t>(headBytes, kHeaderSearchBytes));
    const std::int64_t fmtAt = findMarker(searched, "fmt");
    const std::int64_t dataAt = findMarker(searched, "data");

    WaveInfo info;
    info.Channels = static_cast<std::int16_t>(fieldBits(present, fmtAt + 10, 2));
    info.SampleRate = static_cast<std::int32_t>(fieldBits(present, fmtAt + 12, 4));
    info.BitsPerSample = static_cast<std::int16_t>(fieldBits(present, fmtAt + 22, 2));
    info.DataPos = static_cast<std::int32_t>(dataAt + 4);
    info.DataSize = static_cast<std::int32_t>(fieldBits(present, dataAt + 4, 4));
    return info;
}

void UpdateProgress(std::int32_t doneBytes, std::int32_t totalBytes, ProgressDisplay& progress) {
    setProgressFromBytes(doneBytes, totalBytes, progress);
}

void MergeWave(const QString& firstPath, const QString& secondPath, const QString& outputPath,
               ProgressDisplay& progress, FileLayer& files, const CancelToken* cancel) {
    const QString location = QStringLiteral("modWave.MergeWave");
    const auto step = [&location](int line, auto&& statement) {
        ErrorReport::handUp(location, line, statement);
    };

    std::vector<std::int16_t> firstValues;
    std::vector<std::int16_t> secondValues;
    std::vector<std::int16_t> mixedValues;
    step(100, [&] { firstValues.resize(kChunkValues); });
    step(102, [&] { secondValues.resize(kChunkValues); });
    step(104, [&] { mixedValues.resize(kChunkValues); });

    std::array<WaveInfo, 2> info{failureRecord(), failureRecord()};
    step(106, [&] { info[0] = ReadWaveHeader(firstPath, files); });
    step(108, [&] { info[1] = ReadWaveHeader(secondPath, files); });

    const int longer = info[0].DataSize >= info[1].DataSize ? 0 : 1;
    const QString& longerPath = longer == 0 ? firstPath : secondPath;
    // P counts in 64 bits: near the largest data sizes the last block ends
    // beyond what 32 bits hold.
    const std::int64_t longerSizeBytes = info[longer].DataSize;
    const std::int64_t blockCount = longerSizeBytes >= 0 ? longerSizeBytes / kBlockBytes + 1 : 1;
    const std::int64_t outputDataStart = static_cast<std::int64_t>(info[longer].DataPos) + 4;
    // The new file takes the output's name only once it is complete; until
    // then a file there stays as it was. The blocks overwrite the copy's data
    // region whole, so the copy leaves that region out.
    std::unique_ptr<ReplacementFile> output;
    step(longer == 0 ? 114 : 118, [&] {
        if (isOneOf(files, outputPath, {firstPath, secondPath})) {
            throw RuntimeFailure(errnum::kPermissionDenied,
                                 QStringLiteral("The output file is one of the inputs"),
                                 outputPath);
        }
        const auto source = files.openForReading(longerPath);
        output = files.replace(outputPath);
        const std::int64_t sourceBytes = source->sizeBytes();
        const std::int64_t headBytes = std::clamp<std::int64_t>(outputDataStart, 0, sourceBytes);
        const std::int64_t tailStartBytes =
            std::max<std::int64_t>(outputDataStart + blockCount * kBlockBytes, headBytes);
        files.copy(*source, 0, output->file(), 0, headBytes);
        if (tailStartBytes < sourceBytes) {
            files.copy(*source, tailStartBytes, output->file(), tailStartBytes,
                       sourceBytes - tailStartBytes);
        }
    });

    std::unique_ptr<OpenFile> firstFile;
    std::unique_ptr<OpenFile> secondFile;
    OpenFile* outputFile = nullptr;
    step(120, [&] { firstFile = files.openForReading(firstPath); });
    step(122, [&] { secondFile = files.openForReading(secondPath); });
    step(124, [&] { outputFile = &output->file(); });

    std::int64_t positionBytes = 0;
    for (std::int64_t blocksDone = 0; blocksDone < blockCount;) {
        const std::int64_t chunkBlocks = std::min(kChunkBlocks, blockCount - blocksDone);
        const auto chunkValues = static_cast<std::size_t>(chunkBlocks) * kMergeBlockValues;
        const std::int64_t chunkStartBytes = positionBytes;

        // Not a yield: the window still takes no input while the merge runs.
        stopIfRequested(cancel);
        step(126, [&] {
            readTakingPart(*firstFile, info[0], chunkStartBytes, firstValues, chunkValues);
        });
        step(128, [&] {
            readTakingPart(*secondFile, info[1], chunkStartBytes, secondValues, chunkValues);
        });
        for (std::int64_t block = 0; block < chunkBlocks; ++block) {
            const auto at = static_cast<std::size_t>(block) * kMergeBlockValues;
            mixBlock(firstValues.data() + at, secondValues.data() + at, mixedValues.data() + at);
        }
        for (std::int64_t block = 0; block < chunkBlocks; ++block) {
            positionBytes += kBlockBytes;
            setProgressFromBytes(positionBytes, longerSizeBytes, progress);
        }
        if constexpr (std::endian::native == std::endian::big) {
            swapBytes({mixedValues.data(), chunkValues});
        }
        step(142, [&] {
            outputFile->writeAt(outputDataStart + chunkStartBytes,
                                bytesOf(mixedValues, chunkValues));
        });
        blocksDone += chunkBlocks;
    }

    step(146, [&] { progress.setValue(100); });

    // Only the output's closing decides whether the merge is complete.
    step(148, [&] { firstFile->close(); });
    step(150, [&] { secondFile->close(); });
    step(152, [&] { output->commit(); });
}

}  // namespace duetwave::modWave
