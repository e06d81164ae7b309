// Reading the headers of two WAV files and mixing their sample data, value by
// value, into a third file that carries the longer input's header.
#pragma once

#include <QString>
#include <cstdint>

#include "app/messages.h"
#include "mixing/progressdisplay.h"

namespace duetwave::modWave {

struct WaveInfo {
    std::int32_t SampleRate = 0;
    std::int16_t BitsPerSample = 0;
    std::int16_t Channels = 0;
    std::int32_t DataPos = -1;  // offset of the data chunk's size field
    std::int32_t DataSize = 0;  // bytes of sample data, as declared
};

inline constexpr int kMergeBlockValues = 256;
inline constexpr int kHeaderSearchBytes = 100;

// Reads the header of the WAV file at path. Never creates a file: a missing
// file reads as an empty one. A failing read gives a failure record.
WaveInfo ReadWaveHeader(const QString& path, MessageSink& messages);

// Mixes firstPath and secondPath into outputPath. Returns false when the merge
// could not be carried out (the failure has been reported once).
bool MergeWave(const QString& firstPath, const QString& secondPath, const QString& outputPath,
               ProgressDisplay& progress, MessageSink& messages);

// Sets the bar to done * 100 / total; refusals and a total of 0 leave it as it was.
void UpdateProgress(std::int32_t doneBytes, std::int32_t totalBytes, ProgressDisplay& progress);

}  // namespace duetwave::modWave
