// Builders of the test's own audio files: tones, WAV files, MP3 files made by
// the real encoder, tiny tracker modules, and small file helpers.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace duetwave::testing {

// A double quote as a file name may hold it: Windows allows none in a name,
// where the typographic one stands in.
#ifdef _WIN32
inline constexpr QChar kNameQuote{u'\u201d'};
#else
inline constexpr QChar kNameQuote{u'"'};
#endif

// Interleaved 16-bit samples of a sine tone.
std::vector<std::int16_t> sineTone(double seconds, int sampleRateHz, int channels,
                                   double frequencyHz, double amplitude = 0.5);

// Deterministic values that cover the whole 16-bit range.
std::vector<std::int16_t> scrambledValues(std::size_t count, std::uint32_t seed);

// Interleaved 16-bit stereo samples of two rising tones (left 300 to 700 Hz,
// right 500 to 900 Hz): unlike a steady tone, no shift of it looks like itself.
std::vector<std::int16_t> chirpTone(double seconds, int sampleRateHz);

// Interleaved samples that keep an encoder busy in every frame: wandering
// tones around pitch Hz, swells, hiss.
std::vector<std::int16_t> music(double seconds, int sampleRateHz, int channels, double pitch);

// A WAV file of the program's 44-byte layout holding the given samples.
void writeWave(const QString& path, const std::vector<std::int16_t>& samples, int sampleRateHz,
               int channels);

// The bytes of such a file.
QByteArray waveBytes(const std::vector<std::int16_t>& samples, int sampleRateHz, int channels);

// Encodes a tone into an MP3 file with the real "lame". Fails the test if lame fails.
void writeMp3Tone(const QString& path, double seconds, int sampleRateHz, int channels,
                  double frequencyHz);

// A minimal four-channel ProTracker module ("M.K.") of one pattern that plays
// one looping square-wave sample; it renders to about 7.7 seconds.
QByteArray tinyModule();

// The same tune slowed to its slowest speed and played `orders` times over:
// about 40 seconds an order, so that decoding it takes a while.
QByteArray longModule(int orders);

QByteArray readAll(const QString& path);
void writeAll(const QString& path, const QByteArray& bytes);

// A stand-in for the encoder: a shell script of the given body, named "lame"
// in folder, where a program of that folder finds it before any other.
QString writeFakeEncoder(const QString& folder, const QByteArray& body);

// A stand-in for the encoder in folder, found there before any other, that
// runs through plan, one step a line: "copy N" (the first N bytes of its input
// to its output), "write TEXT" (TEXT to its output; what the first of these
// two writes replaces the output, the rest add to it), "say TEXT" (a line on
// standard error), "print TEXT" (TEXT on standard error as printf's %b writes
// it: \\, \n, \r, \0NNN), "lines N TEXT" (N lines "TEXT 0".. on standard
// error), "args FILE" (its arguments into FILE, each followed by "|"), "pid
// FILE" (its process id into FILE, which appears whole), "sleep SECONDS",
// "exit CODE", "crash" (ends as a program that falls over). Texts hold no
// single quote. A shell script on Linux; on Windows a program of the tests'
// own (standinencoder.cpp) beside the plan.
QString writeStandInEncoder(const QString& folder, const QByteArray& plan);

// Whether the process of that id is still running.
bool processRunning(qint64 processId);

// How many files and other kernel objects this process holds open: its file
// descriptors on Linux, its handles on Windows (where /proc is Wine's own).
int openHandleCount();

// Samples of the data region of a WAV file of the program's layout.
std::vector<std::int16_t> waveSamples(const QString& path);

// A WAV file of the program's layout as its header declares it, and its samples.
struct WaveFacts {
    qint64 fileBytes = 0;
    std::int32_t riffSize = 0, sampleRateHz = 0, byteRate = 0, dataSizeBytes = 0;
    std::int16_t channels = 0, blockAlign = 0, bitsPerSample = 0;
    std::vector<std::int16_t> samples;
    double seconds() const;
};
WaveFacts readWaveFacts(const QString& path);

// Samples written by libsndfile in one of its formats (SF_FORMAT_*), which
// the program does not use to read them.
void writeSoundFile(const QString& path, const std::vector<std::int16_t>& samples, int sampleRateHz,
                    int channels, int format);

// The strongest frequency in samples of one channel, by counting zero crossings.
double zeroCrossingFrequency(const std::vector<std::int16_t>& interleaved, int channels,
                             int channel, int sampleRateHz);

// A WAV file's bytes with any format fields: the 44-byte layout around raw
// sample bytes (formatTag 1 = integer PCM, 3 = float).
QByteArray pcmWaveBytes(const QByteArray& sampleBytes, int sampleRateHz, int channels,
                        int bitsPerSample, int formatTag = 1);

// The 44 header bytes alone of such a file, declaring dataBytes of samples.
QByteArray pcmWaveHeader(std::int32_t dataBytes, int sampleRateHz, int channels, int bitsPerSample,
                         int formatTag = 1);

// Bytes that look like nothing: the same pseudo-random bytes for the same seed.
QByteArray noiseBytes(int countBytes, std::uint32_t seed = 1);

// An ID3v2 tag holding bodyBytes of zeros, and nothing after it.
QByteArray id3OnlyBytes(int bodyBytes);

// A valid greyscale PNG picture of the given size.
QByteArray pngBytes(int widthPixels, int heightPixels);

}  // namespace duetwave::testing
