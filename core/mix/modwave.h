// Reading the headers of two WAV files and mixing their sample data, value by
// value, into a third file that carries the longer input's header.
#pragma once

#include <QString>
#include <cstdint>

#include "core/files/filelayer.h"
#include "core/floor/canceltoken.h"
#include "core/mix/mixrule.h"
#include "core/pipeline/progressdisplay.h"

namespace duetwave::modWave {

struct WaveInfo {
    std::int32_t SampleRate = 0;
    std::int16_t BitsPerSample = 0;
    std::int16_t Channels = 0;
    std::int32_t DataPos = -1;  // offset of the data chunk's size field
    std::int32_t DataSize = 0;  // bytes of sample data, as declared
};

inline constexpr int kMergeBlockValues = static_cast<int>(kMixBlockValues);
inline constexpr int kHeaderSearchBytes = 100;

// Reads the header of the WAV file at path. Never creates a file: a missing
// file reads as an empty one. A field that lies partly beyond the end of the
// file takes the bytes that are there, the missing high bytes reading as 0.
// A failing read throws RuntimeFailure: a header that cannot be read is no
// empty one.
WaveInfo ReadWaveHeader(const QString& path, FileLayer& files);

// Mixes firstPath and secondPath into outputPath. A failure throws
// RuntimeFailure naming "modWave.MergeWave" and the failing statement; a stop
// (`cancel`, looked at between blocks) throws StopRequested. The output takes
// its name only when complete: until then a file there stays as it was, and no
// unfinished output is ever left behind.
void MergeWave(const QString& firstPath, const QString& secondPath, const QString& outputPath,
               ProgressDisplay& progress, FileLayer& files, const CancelToken* cancel = nullptr);

// Sets the bar to done * 100 / total; refusals and a total of 0 leave it as it was.
void UpdateProgress(std::int32_t doneBytes, std::int32_t totalBytes, ProgressDisplay& progress);

}  // namespace duetwave::modWave
