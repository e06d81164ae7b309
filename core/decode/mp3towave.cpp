#include "core/decode/mp3towave.h"

#include <limits>
#include <optional>

#include "core/decoders/decodedinput.h"
#include "core/floor/failure.h"
#include "core/floor/scopeexit.h"
#include "core/pipeline/stage.h"

namespace duetwave {
namespace {

constexpr DWORD kStreamFlags = BASS_STREAM_DECODE | BASS_UNICODE;
constexpr DWORD kMusicFlags =
    BASS_MUSIC_DECODE | BASS_MUSIC_PRESCAN | BASS_MUSIC_RAMP | BASS_UNICODE;
constexpr QWORD kUnknownLength = static_cast<QWORD>(-1);

RuntimeFailure overflow() {
    return RuntimeFailure(errnum::kOverflow, QStringLiteral("Overflow"));
}

// The low 32 bits, as the counter keeps them.
std::int32_t low32(QWORD value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
}

}  // namespace

WaveConverter::WaveConverter(AudioLibrary& library, EventPump& pump, FileLayer& files)
    : library_(library), pump_(pump), files_(files) {}

WaveConverter::~WaveConverter() = default;

void WaveConverter::ConvertMp3ToWave(const QString& inputPath, const QString& wavePath,
                                     const CancelToken* cancel) {
    skippedDamageSeconds_.reset();
    const void* libraryPath = inputPath.utf16();
    QWORD lengthBytes = kUnknownLength;
    channel_ = library_.BASS_StreamCreateFile(0, libraryPath, 0, 0, kStreamFlags);
    if (channel_ != 0) {
        lengthBytes = library_.BASS_ChannelGetLength(channel_, BASS_POS_BYTE);
        byteCounter_ = low32(lengthBytes);
    }
    // A stream decoder that knows the file for what it is (a picture, a
    // video without sound) says so; that outweighs no module's taking it.
    std::optional<RuntimeFailure> ownWords;
    if (channel_ == 0) {
        ownWords = library_.lastRefusal();
        if (ownWords && ownWords->reason() == notReadableAudio(inputPath).reason())
            ownWords.reset();
        channel_ = library_.BASS_MusicLoad(0, libraryPath, 0, 0, kMusicFlags, 0);
        if (channel_ != 0) {
            lengthBytes = library_.BASS_ChannelGetLength(channel_, BASS_POS_BYTE);
            byteCounter_ = low32(lengthBytes);
        }
    }
    if (channel_ == 0 && ownWords) throw *ownWords;
    if (channel_ == 0) throw library_.lastRefusal().value_or(notReadableAudio(inputPath));

    // The channel is released and the WAV file closed however this ends.
    const ScopeExit release([this] {
        waveFile_.reset();
        library_.BASS_ChannelFree(channel_);
        channel_ = 0;
    });

    // Refused before any file is touched; the size fields could not describe it.
    if (lengthBytes != kUnknownLength && lengthBytes > static_cast<QWORD>(kMaxWaveDataBytes)) {
        throw inputTooLong(inputPath);
    }

    channelInfo_ = BASS_CHANNELINFO{};
    library_.BASS_ChannelGetInfo(channel_, &channelInfo_);

    riffHeader_ = RiffHeader{};
    formatChunk_ = FormatChunk{};
    dataChunkHeader_ = DataChunkHeader{};
    constexpr std::int64_t kMaxInt16 = std::numeric_limits<std::int16_t>::max();
    constexpr std::int64_t kMaxInt32 = std::numeric_limits<std::int32_t>::max();
    const std::int64_t channels = channelInfo_.chans;
    const std::int64_t bitsPerSample = (channelInfo_.flags & BASS_SAMPLE_8BITS) ? 8 : 16;
    const std::int64_t sampleRateHz = channelInfo_.freq;
    if (channels > kMaxInt16 || channels * bitsPerSample > kMaxInt16 || sampleRateHz > kMaxInt32) {
        throw overflow();
    }
    const std::int64_t blockAlign = channels * bitsPerSample / 8;
    if (blockAlign * sampleRateHz > kMaxInt32) throw overflow();
    formatChunk_.channels = static_cast<std::int16_t>(channels);
    formatChunk_.bitsPerSample = static_cast<std::int16_t>(bitsPerSample);
    formatChunk_.blockAlign = static_cast<std::int16_t>(blockAlign);
    formatChunk_.sampleRateHz = static_cast<std::int32_t>(sampleRateHz);
    formatChunk_.byteRate = static_cast<std::int32_t>(blockAlign * sampleRateHz);

    stopIfRequested(cancel);
    waveFile_ = files_.replace(wavePath);
    OpenFile& wave = waveFile_->file();
    wave.writeAt(0, serializeWaveHeader(riffHeader_, formatChunk_, dataChunkHeader_));

    blockBuffer_.resize(kDecodeBlockBytes);

    std::int64_t writtenBytes = 0;
    while (library_.BASS_ChannelIsActive(channel_) != 0) {
        const DWORD gotBytes =
            library_.BASS_ChannelGetData(channel_, blockBuffer_.data(), kDecodeBlockBytes);
        if (gotBytes != static_cast<DWORD>(-1)) {
            wave.writeAt(kWaveHeaderBytes + writtenBytes, std::span(blockBuffer_.data(), gotBytes));
            writtenBytes += gotBytes;
        }
        const QWORD positionBytes = library_.BASS_ChannelGetPosition(channel_, BASS_POS_BYTE);
        // Stops as soon as the data outgrows the size fields, not gigabytes later.
        if (positionBytes > static_cast<QWORD>(kMaxWaveDataBytes)) throw inputTooLong(inputPath);
        byteCounter_ = low32(positionBytes);
        pump_.yieldOnce();
        stopIfRequested(cancel);
    }

    skippedDamageSeconds_ = library_.skippedDamageSeconds(channel_);
    FinishWaveFile();
}

void WaveConverter::FinishWaveFile() {
    if (byteCounter_ > kMaxWaveDataBytes) throw overflow();
    setWaveDataSize(riffHeader_, dataChunkHeader_, byteCounter_);
    const auto header = serializeWaveHeader(riffHeader_, formatChunk_, dataChunkHeader_);
    // A size field that failed to reach the disk would leave a wrong file
    // behind reported as a good one, so these failures are raised too.
    OpenFile& wave = waveFile_->file();
    wave.writeAt(kRiffSizeOffset, std::span(header).subspan(kRiffSizeOffset, 4));
    wave.writeAt(kDataSizeOffset, std::span(header).subspan(kDataSizeOffset, 4));
    waveFile_->commit();
}

}  // namespace duetwave
