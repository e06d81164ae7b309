// The "radio" ReplayGain that lame 3.100 writes into its tag, computed over
// samples handed to it as the encoder is handed them. The analysis follows
// the published ReplayGain algorithm with lame's float arithmetic, operation
// for operation, so the value in 0.1 dB steps comes out as lame's own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace duetwave::mp3 {

class TitleGainAnalysis {
  public:
    // None for a rate the algorithm has no filters for. lame scales its
    // input by a factor that depends on the bit rate before it analyses it.
    static std::unique_ptr<TitleGainAnalysis> create(int sampleRateHz, int channels,
                                                     int bitrateKbps);

    // Interleaved 16-bit samples, any number of frames at a time: they reach
    // the analysis in the pieces lame's own reading hands it, whole frames of
    // the encoder from the first sample on.
    void add(std::span<const std::int16_t> interleaved);

    // The input has ended: lame's closing silence goes in, and the gain comes
    // out in tenths of a dB, or none where not one 50 ms window was complete.
    std::optional<int> finishTenthsDb();

  private:
    TitleGainAnalysis(int rateIndex, int sampleRateHz, int channels, float scale);
    void analyze(const float* left, const float* right, int count);
    void deliverCall(int count);  // from pending_

    int channels_;
    float scale_;
    int samplesPerFrame_;
    long windowSamples_;
    const float* yule_;    // b[0..10], a[1..10]
    const float* butter_;  // b[0..2], a[1..2]

    // Filter histories: the last ten inputs, first-stage and second-stage outputs.
    struct Channel {
        std::array<float, 10> input{};
        std::array<float, 10> step{};
        std::array<float, 10> out{};
    };
    Channel channel_[2];
    long samplesInWindow_ = 0;
    double windowSum_[2] = {0, 0};
    std::vector<std::uint32_t> histogram_;

    // Samples not yet handed on: lame reads whole frames.
    std::array<float, 1152> pending_[2]{};
    int pendingCount_ = 0;
    // lame's frame buffer, counted, to know how much silence it closes with.
    int bufferedSamples_;
    long long samplesToEncode_;
};

}  // namespace duetwave::mp3
