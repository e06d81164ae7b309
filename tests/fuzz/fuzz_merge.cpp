// Fuzzes the WAV header reader and the merge with arbitrary file contents.
// The first byte chooses where the input splits into the two files.
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "mixing/modwave.h"
#include "mixing/progressdisplay.h"

namespace {

class NullProgress final : public duetwave::ProgressDisplay {
public:
    void setValue(int value) override { duetwave::checkProgressValue(value); }
    void setText(const QString&) override {}
    void setMember2(int) override {}
};

class NullMessages final : public duetwave::MessageSink {
public:
    void showMessage(const QString&, duetwave::MessageStyle, const QString&) override {}
};

// Declared sizes decide how much the merge writes; larger ones only cost time.
constexpr std::int32_t kMaxDeclaredBytes = 1 << 20;

void writeFile(const QString& path, const std::uint8_t* data, std::size_t size) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir folder;
    if (size < 1) return 0;
    const std::size_t split = std::min<std::size_t>(size - 1, data[0] * (size - 1) / 255);
    const QString first = folder.filePath(QStringLiteral("a.wav"));
    const QString second = folder.filePath(QStringLiteral("b.wav"));
    const QString output = folder.filePath(QStringLiteral("out.wav"));
    writeFile(first, data + 1, split);
    writeFile(second, data + 1 + split, size - 1 - split);

    NullMessages messages;
    NullProgress progress;
    const auto firstInfo = duetwave::modWave::ReadWaveHeader(first, messages);
    const auto secondInfo = duetwave::modWave::ReadWaveHeader(second, messages);
    if (firstInfo.DataSize > kMaxDeclaredBytes || secondInfo.DataSize > kMaxDeclaredBytes) {
        return 0;
    }
    duetwave::modWave::MergeWave(first, second, output, progress, messages);
    QFile::remove(output);
    return 0;
}
