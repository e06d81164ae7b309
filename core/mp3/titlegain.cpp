/*
 * Computes the title gain by following the encoder's input path. add scales samples and collects
 * them into encoder frames. deliverCall hands each full frame to analyze and keeps count of the
 * encoder's buffer fill. analyze filters both channels and bins the mean square of each 50 ms
 * window into a histogram of 0.01 dB steps. finishTenthsDb feeds the closing silence the counts
 * call for, then subtracts the level reached by the loudest 5% of windows from the reference.
 */
#include "core/mp3/titlegain.h"

#include <algorithm>
#include <cmath>

namespace duetwave::mp3 {
namespace {

// The published ReplayGain filters: the Yule-Walker equal-loudness filter
// (b0..b10, then a1..a10) and the Butterworth high pass (b0..b2, a1, a2), for
// 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025 and 8000 Hz. lame
// keeps them as float; so do we.
constexpr int kRates[9] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// One row per entry of kRates, in the same order: eleven feed-forward coefficients, then ten
// feedback ones.
constexpr float kYule[9][21] = {
    {0.03857599435200f,  -0.02160367184185f,  -0.00123395316851f, -0.00009291677959f,
     -0.01655260341619f, 0.02161526843274f,   -0.02074045215285f, 0.00594298065125f,
     0.00306428023191f,  0.00012025322027f,   0.00288463683916f,  -3.84664617118067f,
     7.81501653005538f,  -11.34170355132042f, 13.05504219327545f, -12.28759895145294f,
     9.48293806319790f,  -5.87257861775999f,  2.75465861874613f,  -0.86984376593551f,
     0.13919314567432f},
    {0.05418656406430f,  -0.02911007808948f, -0.00848709379851f, -0.00851165645469f,
     -0.00834990904936f, 0.02245293253339f,  -0.02596338512915f, 0.01624864962975f,
     -0.00240879051584f, 0.00674613682247f,  -0.00187763777362f, -3.47845948550071f,
     6.36317777566148f,  -8.54751527471874f, 9.47693607801280f,  -8.81498681370155f,
     6.85401540936998f,  -4.39470996079559f, 2.19611684890774f,  -0.75104302451432f,
     0.13149317958808f},
    {0.15457299681924f,  -0.09331049056315f, -0.06247880153653f, 0.02163541888798f,
     -0.05588393329856f, 0.04781476674921f,  0.00222312597743f,  0.03174092540049f,
     -0.01390589421898f, 0.00651420667831f,  -0.00881362733839f, -2.37898834973084f,
     2.84868151156327f,  -2.64577170229825f, 2.23697657451713f,  -1.67148153367602f,
     1.00595954808547f,  -0.45953458054983f, 0.16378164858596f,  -0.05032077717131f,
     0.02347897407020f},
    {0.30296907319327f,  -0.22613988682123f, -0.08587323730772f, 0.03282930172664f,
     -0.00915702933434f, -0.02364141202522f, -0.00584456039913f, 0.06276101321749f,
     -0.00000828086748f, 0.00205861885564f,  -0.02950134983287f, -1.61273165137247f,
     1.07977492259970f,  -0.25656257754070f, -0.16276719120440f, -0.22638893773906f,
     0.39120800788284f,  -0.22138138954925f, 0.04500235387352f,  0.02005851806501f,
     0.00302439095741f},
    {0.33642304856132f,  -0.25572241425570f, -0.11828570177555f, 0.11921148675203f,
     -0.07834489609479f, -0.00469977914380f, -0.00589500224440f, 0.05724228140351f,
     0.00832043980773f,  -0.01635381384540f, -0.01760176568150f, -1.49858979367799f,
     0.87350271418188f,  0.12205022308084f,  -0.80774944671438f, 0.47854794562326f,
     -0.12453458140019f, -0.04067510197014f, 0.08333755284107f,  -0.04237348025746f,
     0.02977207319925f},
    {0.44915256608450f,  -0.14351757464547f, -0.22784394429749f, -0.01419140100551f,
     0.04078262797139f,  -0.12398163381748f, 0.04097565135648f,  0.10478503600251f,
     -0.01863887810927f, -0.03193428438915f, 0.00541907748707f,  -0.62820619233671f,
     0.29661783706366f,  -0.37256372942400f, 0.00213767857124f,  -0.42029820170918f,
     0.22199650564824f,  0.00613424350682f,  0.06747620744683f,  0.05784820375801f,
     0.03222754072173f},
    {0.56619470757641f,  -0.75464456939302f, 0.16242137742230f,  0.16744243493672f,
     -0.18901604199609f, 0.30931782841830f,  -0.27562961986224f, 0.00647310677246f,
     0.08647503780351f,  -0.03788984554840f, -0.00588215443421f, -1.04800335126349f,
     0.29156311971249f,  -0.26806001042947f, 0.00819999645858f,  0.45054734505008f,
     -0.33032403314006f, 0.06739368333110f,  -0.04784254229033f, 0.01639907836189f,
     0.01807364323573f},
    {0.58100494960553f,  -0.53174909058578f, -0.14289799034253f, 0.17520704835522f,
     0.02377945217615f,  0.15558449135573f,  -0.25344790059353f, 0.01628462406333f,
     0.06920467763959f,  -0.03721611395801f, -0.00749618797172f, -0.51035327095184f,
     -0.31863563325245f, -0.20256413484477f, 0.14728154134330f,  0.38952639978999f,
     -0.23313271880868f, -0.05246019024463f, -0.02505961724053f, 0.02442357316099f,
     0.01818801111503f},
    {0.53648789255105f,  -0.42163034350696f, -0.00275953611929f, 0.04267842219415f,
     -0.10214864179676f, 0.14590772289388f,  -0.02459864859345f, -0.11202315195388f,
     -0.04060034127000f, 0.04788665548180f,  -0.02217936801134f, -0.25049871956020f,
     -0.43193942311114f, -0.03424681017675f, -0.04678328784242f, 0.26408300200955f,
     0.15113130533216f,  -0.17556493366449f, -0.18823009262115f, 0.05477720428674f,
     0.04704409688120f},
};

// Rows in kRates order: b0, b1, b2, then a1 and a2.
constexpr float kButter[9][5] = {
    {0.98621192462708f, -1.97242384925416f, 0.98621192462708f, -1.97223372919527f,
     0.97261396931306f},
    {0.98500175787242f, -1.97000351574484f, 0.98500175787242f, -1.96977855582618f,
     0.97022847566350f},
    {0.97938932735214f, -1.95877865470428f, 0.97938932735214f, -1.95835380975398f,
     0.95920349965459f},
    {0.97531843204928f, -1.95063686409857f, 0.97531843204928f, -1.95002759149878f,
     0.95124613669835f},
    {0.97316523498161f, -1.94633046996323f, 0.97316523498161f, -1.94561023566527f,
     0.94705070426118f},
    {0.96454515552826f, -1.92909031105652f, 0.96454515552826f, -1.92783286977036f,
     0.93034775234268f},
    {0.96009142950541f, -1.92018285901082f, 0.96009142950541f, -1.91858953033784f,
     0.92177618768381f},
    {0.95856916599601f, -1.91713833199203f, 0.95856916599601f, -1.91542108074780f,
     0.91885558323625f},
    {0.94597685600279f, -1.89195371200558f, 0.94597685600279f, -1.88903307939452f,
     0.89487434461664f},
};

// How many past samples each filter stage reads, and so how many are carried from one analyze call
// to the next.
constexpr int kOrder = 10;
// Left and right in the first two lanes of one SSE register.
using Lanes = float __attribute__((vector_size(16)));
// With kMaxDb this gives 12000 bins of 0.01 dB each, covering 0 to 120 dB; louder windows go into
// the last bin.
constexpr int kStepsPerDb = 100;
constexpr int kMaxDb = 120;
// The level of the chosen bin is subtracted from this to give the gain.
constexpr float kPinkReference = 64.82f;

// lame's frame buffer: the zeros it starts with, what it needs before it
// encodes a frame, the delays it pads the end with.
constexpr int kEncoderDelay = 576;
// The counts start at 576 - 48 = 528 buffered samples and 576 + 288 = 864 samples to encode.
constexpr int kMdctDelay = 48;
constexpr int kPostDelay = 288;

// The larger of two fill requirements. At 1152 samples per frame: 1024+1152-272 = 1904 against
// 512+1152-32 = 1632, so 1904. At 576: 1328 against 1056, so 1328.
int framesNeeded(int samplesPerFrame) {
    const int fft = 1024 + samplesPerFrame - 272;
    const int mdct = 512 + samplesPerFrame - 32;
    return fft > mdct ? fft : mdct;
}

}  // namespace

// The factor lame scales its input by at a constant bit rate, against
// clipping at the lower ones.
float inputScale(int bitrateKbps) {
    // For example, 128 kbps scales by 0.95 and 320 kbps leaves the input as it is.
    if (bitrateKbps <= 176) return 0.95f;
    if (bitrateKbps <= 208) return 0.97f;
    if (bitrateKbps <= 240) return 0.98f;
    return 1.0f;
}

std::unique_ptr<TitleGainAnalysis> TitleGainAnalysis::create(int sampleRateHz, int channels,
                                                             int bitrateKbps) {
    // The rate's position in kRates picks the filter rows. Any other rate, or a channel count
    // other than 1 or 2, gives nullptr.
    for (int i = 0; i < 9; ++i) {
        if (kRates[i] == sampleRateHz && (channels == 1 || channels == 2)) {
            return std::unique_ptr<TitleGainAnalysis>(
                new TitleGainAnalysis(i, sampleRateHz, channels, inputScale(bitrateKbps)));
        }
    }
    return nullptr;
}

// A frame is 1152 samples at 32000 Hz and above, else 576. The window rounds 50 ms up: 11025 Hz
// gives (11025+19)/20 = 552.
TitleGainAnalysis::TitleGainAnalysis(int rateIndex, int sampleRateHz, int channels, float scale)
    : channels_(channels),
      scale_(scale),
      samplesPerFrame_(sampleRateHz >= 32000 ? 1152 : 576),
      windowSamples_((sampleRateHz + 19) / 20),
      yule_(kYule[rateIndex]),
      butter_(kButter[rateIndex]),
      histogram_(kStepsPerDb * kMaxDb, 0),
      bufferedSamples_(kEncoderDelay - kMdctDelay),
      samplesToEncode_(kEncoderDelay + kPostDelay) {}

void TitleGainAnalysis::add(std::span<const std::int16_t> interleaved) {
    const auto channels = static_cast<std::size_t>(channels_);
    // A trailing sample that does not complete a frame of all channels is dropped by this
    // division.
    std::size_t frames = interleaved.size() / channels;
    const std::int16_t* sample = interleaved.data();
    while (frames > 0) {
        const auto at = static_cast<std::size_t>(pendingCount_);
        // A run never goes past the end of the pending frame, so frames are delivered whole
        // however add is called. With 1000 pending and 500 added, 152 complete the frame and the
        // other 348 start the next.
        const std::size_t run = std::min(frames, static_cast<std::size_t>(samplesPerFrame_) - at);
        for (std::size_t c = 0; c < channels; ++c) {
            float* into = pending_[c].data() + at;
            for (std::size_t i = 0; i < run; ++i) {
                // Samples are scaled but kept on the 16-bit scale, not normalised.
                into[i] = static_cast<float>(sample[i * channels + c]) * scale_;
            }
        }
        sample += run * channels;
        frames -= run;
        pendingCount_ += static_cast<int>(run);
        if (pendingCount_ == samplesPerFrame_) deliverCall(samplesPerFrame_);
    }
}

void TitleGainAnalysis::deliverCall(int count) {
    // Mono feeds the same samples to both lanes. The two window sums are then equal, and the later
    // halving of their total gives the channel's own mean.
    const float* right = channels_ == 2 ? pending_[1].data() : pending_[0].data();
    analyze(pending_[0].data(), right, count);
    pendingCount_ = 0;
    // The encoder's own bookkeeping: a frame is encoded, and its samples
    // leave the buffer, once enough are in.
    bufferedSamples_ += count;
    samplesToEncode_ += count;
    // One frame leaves once the buffer holds what a frame needs. From 528 at 1152 per frame, the
    // first frame brings it to 1680 and nothing leaves; the second brings it to 2832 ≥ 1904, so it
    // drops back to 1680.
    if (bufferedSamples_ >= framesNeeded(samplesPerFrame_)) {
        bufferedSamples_ -= samplesPerFrame_;
        samplesToEncode_ -= samplesPerFrame_;
    }
}

void TitleGainAnalysis::analyze(const float* left, const float* right, int count) {
    const float* b = yule_;
    const float* a = yule_ + 10;
    const float* bb = butter_;
    // The inputs, first-stage and second-stage outputs of both channels side
    // by side, the last ten of the previous call ahead of this call's: each
    // lane does the very float operations a channel of its own would.
    Lanes x[kOrder + 1152];
    Lanes s[kOrder + 1152];
    Lanes o[kOrder + 1152];
    // The stored histories go in ahead of this call's samples, so index kOrder is the first new
    // sample for every array.
    for (int k = 0; k < kOrder; ++k) {
        x[k] = Lanes{channel_[0].input[k], channel_[1].input[k], 0, 0};
        s[k] = Lanes{channel_[0].step[k], channel_[1].step[k], 0, 0};
        o[k] = Lanes{channel_[0].out[k], channel_[1].out[k], 0, 0};
    }
    for (int i = 0; i < count; ++i) x[kOrder + i] = Lanes{left[i], right[i], 0, 0};
    const Lanes* xp = x + kOrder;
    Lanes* sp = s + kOrder;
    Lanes* op = o + kOrder;
    for (int i = 0; i < count; ++i, ++xp, ++sp, ++op) {
        // The terms are grouped and summed in this exact order so that float rounding matches the
        // encoder's. Regrouping them changes the result in the last bits.
        const Lanes s00 = xp[-10] * b[10] + xp[-9] * b[9] + xp[-8] * b[8] + xp[-7] * b[7];
        const Lanes s01 = xp[-6] * b[6] + xp[-5] * b[5] + xp[-4] * b[4] + xp[-3] * b[3];
        const Lanes yG = xp[-2] * b[2] + xp[-1] * b[1];
        const Lanes s1 = s00 + s01 + yG + xp[0] * b[0];
        const Lanes x1 = sp[-10] * a[10] + sp[-9] * a[9];
        const Lanes x5 = sp[-8] * a[8] + sp[-7] * a[7];
        const Lanes x9 = sp[-6] * a[6] + sp[-5] * a[5];
        const Lanes xD = sp[-4] * a[4] + sp[-3] * a[3];
        const Lanes xH = sp[-2] * a[2] + sp[-1] * a[1];
        // The first stage's output is its feed-forward sum minus the feedback sum over its own
        // earlier outputs.
        sp[0] = s1 - (x1 + x5 + x9 + xD + xH);
        // The high pass reads the first stage's last three outputs and its own last two.
        const Lanes t1 = sp[-2] * bb[2] + sp[-1] * bb[1] + sp[0] * bb[0];
        const Lanes t2 = op[-2] * bb[4] + op[-1] * bb[3];
        op[0] = t1 - t2;
    }
    // The last ten entries of each array become the history. When count is below ten, part of the
    // old history moves along with the new samples.
    for (int k = 0; k < kOrder; ++k) {
        for (int c = 0; c < 2; ++c) {
            channel_[c].input[k] = x[count + k][c];
            channel_[c].step[k] = s[count + k][c];
            channel_[c].out[k] = o[count + k][c];
        }
    }
    // The squares are summed in float a piece at a time, in lame's pieces:
    // the first ten samples of a call, then up to each window's end.
    int position = 0;
    while (position < count) {
        int chunk =
            static_cast<int>(std::min<long>(count - position, windowSamples_ - samplesInWindow_));
        // The first ten samples of a call form a piece of their own. With count 1152 and a window
        // that has room for 2205, the pieces are 10 and then 1142.
        if (position < kOrder) chunk = std::min(chunk, kOrder - position);
        const Lanes* v = o + kOrder + position;
        Lanes sum{};
        int i = 0;
        // The count modulo 4 is summed one square at a time, and the rest in groups of four. A
        // piece of 10 is 2 singles and then two groups.
        for (const int singles = chunk & 3; i < singles; ++i) sum += v[i] * v[i];
        for (; i + 3 < chunk; i += 4) {
            sum += v[i] * v[i] + v[i + 1] * v[i + 1] + v[i + 2] * v[i + 2] + v[i + 3] * v[i + 3];
        }
        // Float partial sums are added into a double running sum, one per channel.
        windowSum_[0] += sum[0];
        windowSum_[1] += sum[1];
        position += chunk;
        samplesInWindow_ += chunk;
        if (samplesInWindow_ == windowSamples_) {
            // The level is 1000·log10 of the mean square over both channels, in 0.01 dB steps. A
            // mean square of 1e6 is 60 dB, so bin 6000. The 1e-37 keeps the logarithm finite for
            // silence, whose negative level goes to bin 0.
            const double level = kStepsPerDb * 10. *
                                 std::log10((windowSum_[0] + windowSum_[1]) /
                                                static_cast<double>(samplesInWindow_) * 0.5 +
                                            1.e-37);
            std::size_t bin = level <= 0 ? 0 : static_cast<std::size_t>(level);
            if (bin >= histogram_.size()) bin = histogram_.size() - 1;
            ++histogram_[bin];
            windowSum_[0] = windowSum_[1] = 0;
            samplesInWindow_ = 0;
        }
    }
}

std::optional<int> TitleGainAnalysis::finishTenthsDb() {
    // A last, partial frame is analysed as a shorter call.
    if (pendingCount_ > 0) deliverCall(pendingCount_);
    // lame pads the last frame with silence, a piece at a time, until the
    // frames that hold the input's end are encoded.
    const long long samples = samplesToEncode_ - kPostDelay;
    // The padding reaches a frame boundary and is at least 576 samples. With 2016 to encode,
    // samples is 1728 and padding is 576, so (1728+576)/1152 gives 2 frames left.
    long long padding = samplesPerFrame_ - samples % samplesPerFrame_;
    if (padding < 576) padding += samplesPerFrame_;
    long long framesLeft = (samples + padding) / samplesPerFrame_;
    const int needed = framesNeeded(samplesPerFrame_);
    std::vector<float> silence(static_cast<std::size_t>(samplesPerFrame_), 0.0f);
    while (framesLeft > 0) {
        // Each round adds what the buffer lacks before a frame can leave, at least 1 sample and at
        // most 1152. It is fed in calls of at most one frame, and a frame is counted off each time
        // the fill is reached.
        int piece = std::clamp(needed - bufferedSamples_, 1, 1152);
        while (piece > 0) {
            const int call = std::min(piece, samplesPerFrame_);
            analyze(silence.data(), silence.data(), call);
            piece -= call;
            bufferedSamples_ += call;
            if (bufferedSamples_ >= needed) {
                bufferedSamples_ -= samplesPerFrame_;
                --framesLeft;
            }
        }
    }
    std::uint32_t windows = 0;
    for (const auto count : histogram_) windows += count;
    // Without a single complete window there is no histogram to read a gain from.
    if (windows == 0) return std::nullopt;
    // The number of windows that must lie at or above the chosen bin: 30 windows give 2.
    const auto loudest = static_cast<std::uint32_t>(std::ceil(windows * (1. - 0.95)));
    std::uint32_t sum = 0;
    std::size_t i = histogram_.size();
    // The scan runs down from the loudest bin and stops where the running count first reaches
    // loudest. Because loudest never exceeds windows, it always stops inside the histogram.
    while (i-- > 0) {
        sum += histogram_[i];
        if (sum >= loudest) break;
    }
    const float gain = kPinkReference - static_cast<float>(i) / static_cast<float>(kStepsPerDb);
    // The gain is rounded half up to tenths of a dB: bin 8000 gives 64.82 - 80 = -15.18 dB, which
    // is -152.
    return static_cast<int>(std::floor(gain * 10.0 + 0.5));
}

}  // namespace duetwave::mp3
