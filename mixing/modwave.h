// Reading the headers of two WAV files and mixing their sample data, value by
// value, into a third file that carries the longer input's header.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <span>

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

// One open file of the merge, read and written at byte positions. Failures
// throw RuntimeFailure; the destructor closes quietly.
class WaveFile {
  public:
    virtual ~WaveFile() = default;
    // Reads until `into` is full or the file ends; returns the bytes read.
    virtual std::int64_t readAt(std::int64_t offsetBytes, std::span<std::uint8_t> into) = 0;
    virtual void writeAt(std::int64_t offsetBytes, std::span<const std::uint8_t> from) = 0;
    virtual void close() = 0;
};

// The file services the merge uses, replaceable so that tests can make any
// of them fail. Open and copy failures throw RuntimeFailure; a missing file
// gives errnum::kFileNotFound, a missing folder errnum::kPathNotFound, an
// unusable name errnum::kBadFileNameOrNumber.
class WaveFileSystem {
  public:
    virtual ~WaveFileSystem() = default;
    virtual std::unique_ptr<WaveFile> openForReading(const QString& path) = 0;
    // Opens an existing file for overwriting, creating it when missing.
    virtual std::unique_ptr<WaveFile> openForWriting(const QString& path) = 0;
    // Copies the file, replacing any file at toPath, except the gap of gapBytes
    // from gapStartBytes, which the caller writes next. A failed copy leaves none.
    virtual void copyFile(const QString& fromPath, const QString& toPath,
                          std::int64_t gapStartBytes, std::int64_t gapBytes) = 0;
    virtual bool sameFile(const QString& firstPath, const QString& secondPath) = 0;
    virtual void removeFile(const QString& path) = 0;  // quietly
};

// The local file system.
WaveFileSystem& localWaveFiles();

// Reads the header of the WAV file at path. Never creates a file: a missing
// file reads as an empty one. A field that lies partly beyond the end of the
// file takes the bytes that are there, the missing high bytes reading as 0.
// A failing read gives a failure record (DataPos -1, all else 0); a bad file
// name first shows "The file is not found.".
WaveInfo ReadWaveHeader(const QString& path, MessageSink& messages);
WaveInfo ReadWaveHeader(const QString& path, MessageSink& messages, WaveFileSystem& files);

// Mixes firstPath and secondPath into outputPath. Returns false when the merge
// could not be carried out (the failure has been reported once, and no
// unfinished output is left behind).
bool MergeWave(const QString& firstPath, const QString& secondPath, const QString& outputPath,
               ProgressDisplay& progress, MessageSink& messages);
bool MergeWave(const QString& firstPath, const QString& secondPath, const QString& outputPath,
               ProgressDisplay& progress, MessageSink& messages, WaveFileSystem& files);

// Sets the bar to done * 100 / total; refusals and a total of 0 leave it as it was.
void UpdateProgress(std::int32_t doneBytes, std::int32_t totalBytes, ProgressDisplay& progress);

}  // namespace duetwave::modWave
