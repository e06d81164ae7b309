// Bringing two decoded WAV files to one format before they are merged, so
// that inputs of different sample rates or channel counts mix at the right
// speed and pitch: the higher sample rate, the larger channel count, 16-bit.
#pragma once

#include <QString>

namespace duetwave {

// The failure number for a file that is no PCM WAV file.
inline constexpr int kInvalidFileFormat = 321;

struct WaveFormat {
    int sampleRateHz = 0;
    int channels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;

    bool operator==(const WaveFormat&) const = default;
};

// The format of the PCM WAV file at path (integer PCM of 8 to 32 bits or
// 32-bit float). Throws RuntimeFailure when it cannot be read.
WaveFormat readWaveFormat(const QString& path);

// When the two files differ in format, rewrites each one that differs from
// the common format in the program's 44-byte layout, replacing it only once
// its new content is complete. Files of equal format are left untouched.
// Returns whether a file was rewritten; throws RuntimeFailure on failure.
bool matchWaveFormats(const QString& firstWavPath, const QString& secondWavPath);

}  // namespace duetwave
