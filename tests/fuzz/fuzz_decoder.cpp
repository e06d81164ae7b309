// Fuzzes the decoding layer with arbitrary bytes opened as a stream and, when
// that fails, as a music module, reading every block the channel delivers.
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mixing/bass.h"

using namespace duetwave;

namespace {
// Enough to reach every decoder's inner loops; modules can play for hours.
constexpr std::size_t kMaxDecodedBytes = 8u << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir folder;
    static std::unique_ptr<AudioLibrary> library = [] {
        auto layer = makeDecodingLayer();
        layer->BASS_Init(0, 44100, 0, nullptr, nullptr);
        return layer;
    }();
    const QString path = folder.filePath(QStringLiteral("input"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const auto* name = path.utf16();
    DWORD channel = library->BASS_StreamCreateFile(0, name, 0, 0, BASS_STREAM_DECODE | BASS_UNICODE);
    if (channel == 0) {
        channel = library->BASS_MusicLoad(0, name, 0, 0,
                                          BASS_MUSIC_DECODE | BASS_MUSIC_PRESCAN | BASS_MUSIC_RAMP |
                                              BASS_UNICODE,
                                          0);
    }
    if (channel == 0) return 0;
    BASS_CHANNELINFO info;
    library->BASS_ChannelGetInfo(channel, &info);
    library->BASS_ChannelGetLength(channel, BASS_POS_BYTE);
    std::vector<std::uint8_t> block(20000);
    std::size_t decodedBytes = 0;
    while (library->BASS_ChannelIsActive(channel) && decodedBytes < kMaxDecodedBytes) {
        const DWORD got = library->BASS_ChannelGetData(channel, block.data(), 20000);
        if (got != static_cast<DWORD>(-1)) decodedBytes += got;
        library->BASS_ChannelGetPosition(channel, BASS_POS_BYTE);
    }
    library->BASS_ChannelFree(channel);
    return 0;
}
