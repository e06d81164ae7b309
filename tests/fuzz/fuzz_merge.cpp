// Fuzzes the WAV header reader and the merge with arbitrary file contents.
// The first two bytes (little-endian) give the first file's length; the rest
// of the input after it is the second file.
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/files/localfiles.h"
#include "core/mix/mixstage.h"
#include "core/mix/modwave.h"
#include "core/pipeline/progressdisplay.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using duetwave::fuzzing::require;
using duetwave::modWave::WaveInfo;

class NullProgress final : public duetwave::ProgressDisplay {
  public:
    void setValue(int value) override { duetwave::checkProgressValue(value); }
    void setText(const QString&) override {}
    void setMember2(int) override {}
};

// The declared data sizes decide how much the merge writes, up to 2 GB for
// one input; beyond this it only costs time.
constexpr std::int32_t kMaxDeclaredBytes = 1 << 20;
constexpr std::int64_t kBlockBytes = 2 * duetwave::modWave::kMergeBlockValues;

void requireSaneHeader(const WaveInfo& info) {
    // "data" found in the first 100 bytes, or not at all (-1 + 4).
    require(info.DataPos >= 3 && info.DataPos <= duetwave::modWave::kHeaderSearchBytes,
            "the data chunk lies where the search can find it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t firstBytes = std::min<std::size_t>(size - 2, data[0] | (data[1] << 8));
    const std::size_t secondBytes = size - 2 - firstBytes;
    const QTemporaryDir& folder = duetwave::fuzzing::scratchFolder();
    const QString first = folder.filePath(QStringLiteral("a.wav"));
    const QString second = folder.filePath(QStringLiteral("b.wav"));
    const QString output = folder.filePath(QStringLiteral("out.wav"));
    duetwave::fuzzing::writeFile(first, data + 2, firstBytes);
    duetwave::fuzzing::writeFile(second, data + 2 + firstBytes, secondBytes);

    NullProgress progress;
    duetwave::LocalFiles files;
    const WaveInfo firstInfo = duetwave::modWave::ReadWaveHeader(first, files);
    const WaveInfo secondInfo = duetwave::modWave::ReadWaveHeader(second, files);
    requireSaneHeader(firstInfo);
    requireSaneHeader(secondInfo);
    if (firstInfo.DataSize > kMaxDeclaredBytes || secondInfo.DataSize > kMaxDeclaredBytes) {
        return 0;
    }

    duetwave::NoEventPump pump;
    const duetwave::StageResult result =
        duetwave::mixStage(first, second, output, progress, {files, pump});
    const bool merged = result.done();
    const QFileInfo written(output);
    require(merged == written.exists(), "the output is left exactly when the merge succeeds");
    require(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size() == (merged ? 3 : 2),
            "nothing but the output is left beside the inputs");
    require(merged || result.failure.location == QLatin1String("modWave.MergeWave"),
            "a failure names the merge and its statement");
    if (merged) {
        // The output is the longer input, its data region overwritten by the
        // mixed blocks, which may reach past that input's end.
        const bool firstIsLonger = firstInfo.DataSize >= secondInfo.DataSize;
        const WaveInfo& longer = firstIsLonger ? firstInfo : secondInfo;
        const std::int64_t longerFileBytes =
            static_cast<std::int64_t>(firstIsLonger ? firstBytes : secondBytes);
        const std::int64_t blockCount =
            longer.DataSize >= 0 ? longer.DataSize / kBlockBytes + 1 : 1;
        const std::int64_t dataStart = static_cast<std::int64_t>(longer.DataPos) + 4;
        require(written.size() == std::max(longerFileBytes, dataStart + blockCount * kBlockBytes),
                "the output is as long as the longer input and its mixed blocks");
        QFile result(output);
        require(result.open(QIODevice::ReadOnly), "the output can be read");
        const QByteArray head = result.read(std::min(dataStart, longerFileBytes));
        const std::uint8_t* longerBytes = firstIsLonger ? data + 2 : data + 2 + firstBytes;
        require(std::equal(head.begin(), head.end(), reinterpret_cast<const char*>(longerBytes)),
                "the output begins with the longer input's header");
        QFile::remove(output);
    }
    return 0;
}
