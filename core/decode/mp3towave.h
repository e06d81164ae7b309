// Decoding one input file into a WAV file of the program's layout, block by
// block, yielding to the window system after each block.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/decode/bass.h"
#include "core/files/filelayer.h"
#include "core/files/wavelayout.h"
#include "core/floor/canceltoken.h"
#include "core/floor/eventpump.h"

namespace duetwave {

inline constexpr int kDecodeBlockBytes = 20000;

// The decoder's working state, kept by its owner (the main window) and
// overwritten by each conversion.
class WaveConverter {
  public:
    WaveConverter(AudioLibrary& library, EventPump& pump, FileLayer& files);
    ~WaveConverter();
    WaveConverter(const WaveConverter&) = delete;
    WaveConverter& operator=(const WaveConverter&) = delete;

    // Writes the WAV file. An input that can be opened neither as a stream nor
    // as a module throws RuntimeFailure of kind UnreadableInput, one that
    // decodes to more than a WAV file can hold of kind InputTooLong, both
    // before any file is touched. Other failures, a read error of the input
    // among them, throw RuntimeFailure too; a stop (`cancel`, looked at after
    // every block) throws StopRequested. The WAV file takes its name only when
    // complete: until then any file there stays as it was.
    void ConvertMp3ToWave(const QString& inputPath, const QString& wavePath,
                          const CancelToken* cancel = nullptr);

    // The last conversion's PCM bytes and format, for callers that check them.
    std::int32_t byteCounter() const { return byteCounter_; }
    const BASS_CHANNELINFO& channelInfo() const { return channelInfo_; }
    // Where the last conversion first skipped damaged data, in seconds of the
    // input's decoded audio; nothing where it skipped none.
    std::optional<double> skippedDamageSeconds() const { return skippedDamageSeconds_; }

  private:
    void FinishWaveFile();

    AudioLibrary& library_;
    EventPump& pump_;
    FileLayer& files_;

    DWORD channel_ = 0;
    BASS_CHANNELINFO channelInfo_{};
    std::int32_t byteCounter_ = 0;
    std::optional<double> skippedDamageSeconds_;
    std::vector<std::uint8_t> blockBuffer_;
    RiffHeader riffHeader_;
    FormatChunk formatChunk_;
    DataChunkHeader dataChunkHeader_;
    // Open from the header's write until FinishWaveFile or a failure.
    std::unique_ptr<ReplacementFile> waveFile_;
};

}  // namespace duetwave
