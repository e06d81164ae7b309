// The mix at other levels, later starts and other lengths, on samples in
// memory: the window's values at 0 dB, saturation and its count, the hint
// that keeps a mix within the limits, and the length rules and the delay over
// inputs that come in uneven pieces, of known length or not; a mono input
// made stereo or resampled passing over; an input read ahead on a thread of
// its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/match/formatconverter.h"
#include "core/match/resamplerrestart.h"
#include "core/mix/delayedstream.h"
#include "core/mix/mixedstream.h"
#include "core/mix/mixrule.h"
#include "core/pipeline/readaheadstream.h"
#include "tests/support/audiofixtures.h"

namespace duetwave {
namespace {

using testing::scrambledValues;

// The level at which an input keeps its own value: twice the halving.
const double kFullDb = 20 * std::log10(2.0);

std::vector<std::int16_t> mixed(const MixLevels& levels, const std::vector<std::int16_t>& first,
                                const std::vector<std::int16_t>& second,
                                MixClipping* clipping = nullptr) {
    std::vector<std::int16_t> out(first.size());
    LevelledMix(levels).mix(first.data(), second.data(), out.data(), out.size(), clipping);
    return out;
}

// Samples in memory handed over in pieces of uneven size, as a decoder or a
// pipe hands them; of unknown length when asked.
class PieceStream final : public PcmStream {
  public:
    PieceStream(std::vector<std::int16_t> samples, int channels, bool lengthKnown = true,
                int sampleRateHz = 44100)
        : samples_(std::move(samples)),
          channels_(static_cast<std::size_t>(channels)),
          lengthKnown_(lengthKnown),
          sampleRateHz_(sampleRateHz) {}
    PcmFormat format() const override { return {sampleRateHz_, static_cast<int>(channels_)}; }
    std::int64_t totalFrames() const override {
        return lengthKnown_ ? static_cast<std::int64_t>(samples_.size() / channels_) : -1;
    }
    std::size_t read(std::int16_t* interleaved, std::size_t maxFrames) override {
        const std::size_t left = samples_.size() / channels_ - position_;
        const std::size_t frames = std::min({maxFrames, left, 1 + (reads_++ * 37) % 97});
        std::copy_n(samples_.data() + position_ * channels_, frames * channels_, interleaved);
        position_ += frames;
        return frames;
    }
    std::int64_t skip(std::int64_t frameCount) override {
        const auto left = static_cast<std::int64_t>(samples_.size() / channels_ - position_);
        const std::int64_t frames = std::min(frameCount, left);
        position_ += static_cast<std::size_t>(frames);
        skipped_ += frames;
        return frames;
    }
    // What it was asked to pass over rather than read.
    std::int64_t skipped() const { return skipped_; }

  private:
    std::vector<std::int16_t> samples_;
    std::size_t channels_;
    bool lengthKnown_;
    int sampleRateHz_;
    std::size_t position_ = 0;
    std::size_t reads_ = 0;
    std::int64_t skipped_ = 0;
};

// Everything a stream delivers, read in blocks of uneven size.
std::vector<std::int16_t> readToEnd(PcmStream& stream) {
    std::vector<std::int16_t> all;
    std::vector<std::int16_t> block(300 * static_cast<std::size_t>(stream.format().channels));
    for (std::size_t round = 0;; ++round) {
        const std::size_t frames = stream.read(block.data(), 50 + (round * 71) % 251);
        if (frames == 0) break;
        all.insert(all.end(), block.begin(),
                   block.begin() + static_cast<std::ptrdiff_t>(frames * stream.format().channels));
    }
    return all;
}

TEST(LevelledMix, AtZeroDbForBothItIsTheWindowsRuleValueForValueAndNothingClips) {
    auto first = scrambledValues(5000, 1);
    auto second = scrambledValues(5000, 2);
    for (const auto& [a, b] : {std::pair<std::int16_t, std::int16_t>{32767, 32767},
                               {-32768, -32768},
                               {1, 1},
                               {-3, 0},
                               {5, -5},
                               {-7, 7}}) {
        first.push_back(a);
        second.push_back(b);
    }
    std::vector<std::int16_t> window(first.size());
    mixValues(first.data(), second.data(), window.data(), window.size());
    MixClipping clipping;
    EXPECT_EQ(mixed({-0.0, 0}, first, second, &clipping), window);
    EXPECT_EQ(clipping.clippedValues, 0);
}

TEST(LevelledMix, EachInputIsScaledByItsOwnLevelAndTheSumSaturatesRatherThanWraps) {
    struct Row {
        const char* name;
        double firstDb, secondDb;
        std::int16_t first, second, expected;
    };
    const Row rows[] = {
        {"an input at full level keeps its value, the other is halved", kFullDb, 0, 1000, 7, 1003},
        {"an input at 0 dB still halves toward zero", kFullDb, 0, 0, -7, -3},
        {"levels belong to their own input", 0, kFullDb, 7, 1000, 1003},
        {"a quarter rounds to the nearest value", -kFullDb, 0, 10, 2, 4},
        {"two full inputs past the top are held at it", kFullDb, kFullDb, 30000, 30000, 32767},
        {"two full inputs past the bottom are held at it", kFullDb, kFullDb, -30000, -30000,
         -32768},
        {"a loud input against a loud opposite stays within", 12, 12, 32767, -32768, -2},
        {"silence at any level is silence", 24, 24, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MixClipping clipping;
        EXPECT_EQ(mixed({row.firstDb, row.secondDb}, {row.first}, {row.second}, &clipping),
                  std::vector<std::int16_t>{row.expected});
        const bool atLimit = row.expected == 32767 || row.expected == -32768;
        EXPECT_EQ(clipping.clippedValues, atLimit ? 1 : 0);
    }
}

// The hint must be enough, and no more than it takes: lowered by it, nothing
// clips; lowered by a hundredth of a dB less, something still does. With one
// input at 0 dB, lowering it scales it instead of halving it.
TEST(LevelledMix, LoweringBothLevelsByTheHintKeepsEverySumWithinAndNoLessWould) {
    const auto first = scrambledValues(20000, 3);
    const auto second = scrambledValues(20000, 4);
    for (const MixLevels& levels : {MixLevels{6, 3.5}, MixLevels{0, 12}, MixLevels{-3, 20}}) {
        SCOPED_TRACE(::testing::Message() << levels.firstDb << " and " << levels.secondDb << " dB");
        MixClipping clipping;
        const auto loud = mixed(levels, first, second, &clipping);
        std::int64_t atLimits = 0;
        for (const std::int16_t value : loud) atLimits += value == 32767 || value == -32768;
        EXPECT_GT(clipping.clippedValues, 0);
        EXPECT_LE(clipping.clippedValues, atLimits);
        const double hint = clipping.lowerByDb();
        for (const auto& [by, clips] : {std::pair{hint, false}, std::pair{hint - 0.01, true}}) {
            MixClipping again;
            mixed({levels.firstDb - by, levels.secondDb - by}, first, second, &again);
            EXPECT_EQ(again.clippedValues > 0, clips) << "lowered by " << by << " dB";
        }
    }
}

TEST(LevelledMix, CountsOfOneMixReadToDifferentLengthsAreItsLongerCount) {
    MixClipping shorter{10, 1.5};
    shorter.takeLarger(MixClipping{25, 1.8});
    shorter.takeLarger(MixClipping{});
    EXPECT_EQ(shorter.clippedValues, 25);
    EXPECT_DOUBLE_EQ(shorter.worstRatio, 1.8);
    EXPECT_DOUBLE_EQ(MixClipping{}.lowerByDb(), 0);
}

TEST(MixedStream, TheLengthRuleEndsTheMixWithTheLongerTheShorterOrTheFirstInput) {
    struct Row {
        const char* name;
        MixLength length;
        std::size_t firstFrames, secondFrames, expectedFrames;
    };
    const Row rows[] = {
        {"longest, the first longer", MixLength::Longest, 1000, 700, 1000},
        {"longest, the second longer", MixLength::Longest, 700, 1000, 1000},
        {"shortest, the first shorter", MixLength::Shortest, 700, 1000, 700},
        {"shortest, the second shorter", MixLength::Shortest, 1000, 700, 700},
        {"first, the first longer", MixLength::First, 1000, 700, 1000},
        {"first, the first shorter", MixLength::First, 700, 1000, 700},
        {"shortest, one input empty", MixLength::Shortest, 0, 1000, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto first = scrambledValues(row.firstFrames * 2, 5);
        const auto second = scrambledValues(row.secondFrames * 2, 6);
        PieceStream firstStream(first, 2);
        PieceStream secondStream(second, 2);
        MixedStream mix(firstStream, secondStream, {}, row.length);
        EXPECT_EQ(mix.totalFrames(), static_cast<std::int64_t>(row.expectedFrames));
        const auto all = readToEnd(mix);
        ASSERT_EQ(all.size(), row.expectedFrames * 2);
        // The values up to the end are the window's, the ended input silent.
        for (std::size_t i = 0; i < all.size(); ++i) {
            const int a = i < first.size() ? first[i] / 2 : 0;
            const int b = i < second.size() ? second[i] / 2 : 0;
            ASSERT_EQ(all[i], a + b) << "value " << i;
        }
    }
}

TEST(MixedStream, ALengthNotKnownBeforehandIsNotKnownOfTheMixUnlessTheRuleNeedsNoneOfIt) {
    PieceStream known(scrambledValues(800, 7), 1);
    PieceStream unknown(scrambledValues(500, 8), 1, false);
    EXPECT_EQ(MixedStream(known, unknown, {}, MixLength::Longest).totalFrames(), -1);
    EXPECT_EQ(MixedStream(known, unknown, {}, MixLength::Shortest).totalFrames(), -1);
    EXPECT_EQ(MixedStream(known, unknown, {}, MixLength::First).totalFrames(), 800);
    MixedStream shortest(known, unknown, {}, MixLength::Shortest);
    EXPECT_EQ(readToEnd(shortest).size(), 500u);
}

// Sample-exact: the delayed input's first value is the mix's value at the
// delay's very frame, whatever the blocks the mix is read in.
TEST(DelayedStream, TheDelayedInputComesInAtItsFrameAfterSilence) {
    const std::vector<std::int16_t> silence(4000, 0);
    const std::vector<std::int16_t> steady(2 * 1000, 20000);
    for (const std::int64_t delayFrames : {0, 1, 299, 300, 4096}) {
        SCOPED_TRACE(delayFrames);
        PieceStream first(silence, 2);
        PieceStream second(steady, 2);
        DelayedStream later(second, delayFrames);
        EXPECT_EQ(later.totalFrames(), 1000 + delayFrames);
        MixedStream mix(first, later);
        const auto all = readToEnd(mix);
        ASSERT_EQ(all.size(),
                  static_cast<std::size_t>(2 * std::max<std::int64_t>(2000, 1000 + delayFrames)));
        const auto firstSound =
            std::find_if(all.begin(), all.end(), [](std::int16_t v) { return v != 0; });
        EXPECT_EQ(firstSound - all.begin(), 2 * delayFrames);
        EXPECT_EQ(all[2 * static_cast<std::size_t>(delayFrames) + 1999], 10000);
    }
    EXPECT_EQ(framesOf(0.25, 44100), 11025);
    EXPECT_EQ(framesOf(1.0 / 3, 48000), 16000);
}

// A mono input heard on both channels passes over by its source, from
// wherever it was read to, and gives what reading through would have given:
// what the converter holds back in its chunks is not lost or repeated.
TEST(ConvertedStream, MonoMadeStereoPassesOverAtItsSourceAsReadingThroughWould) {
    const auto values = scrambledValues(40000, 3);
    std::vector<std::int16_t> stereo;
    for (const std::int16_t value : values) stereo.insert(stereo.end(), {value, value});
    const PcmFormat target{44100, 2};
    for (const std::size_t readFirst : {0, 1, 5000, 16384}) {
        for (const std::int64_t passOver : {1, 4095, 16384, 20001, 60000}) {
            SCOPED_TRACE(::testing::Message() << readFirst << " then " << passOver);
            PieceStream source(values, 1);
            ConvertedStream converted(source, target, QStringLiteral("voice.mp3"));
            std::vector<std::int16_t> got(2 * readFirst);
            std::size_t have = 0;
            while (have < readFirst) {
                have += converted.read(got.data() + 2 * have, readFirst - have);
            }
            const std::int64_t left = 40000 - static_cast<std::int64_t>(readFirst);
            EXPECT_EQ(converted.skip(passOver), std::min(passOver, left));
            const auto rest = readToEnd(converted);
            got.insert(got.end(), rest.begin(), rest.end());
            std::vector<std::int16_t> expected(
                stereo.begin(), stereo.begin() + static_cast<std::ptrdiff_t>(2 * readFirst));
            const auto from = static_cast<std::size_t>(
                std::min<std::int64_t>(40000, static_cast<std::int64_t>(readFirst) + passOver));
            expected.insert(expected.end(), stereo.begin() + static_cast<std::ptrdiff_t>(2 * from),
                            stereo.end());
            EXPECT_EQ(got, expected);
            // Nothing of it was waiting converted that far on: the source passed over.
            if (passOver > 20000) {
                EXPECT_GT(source.skipped(), 0);
            }
        }
    }
}

// Resampled, each value depends on those before it: the resampler starts
// afresh further on only where that gives, from the point passed to, what
// reading through gives, value for value, for every pair of rates that does
// so, mono and stereo; passed to from where it was read to, just before and
// after a restart is possible, far on, near and past the end. Other pairs
// read through.
TEST(ConvertedStream, AResampledStreamStartsAfreshFurtherOnOnlyWhereThatIsExact) {
    struct Pair {
        int fromHz;
        int toHz;
        bool restarts;
    };
    const Pair pairs[] = {
        {44100, 48000, true},  {22050, 48000, true},  {22050, 24000, true}, {32000, 44100, true},
        {16000, 22050, true},  {32000, 48000, true},  {16000, 48000, true}, {24000, 44100, true},
        {16000, 44100, false}, {22050, 44100, true},  {24000, 48000, true}, {11025, 22050, true},
        {8000, 16000, true},   {11025, 44100, false}, {8000, 48000, false},
    };
    for (const Pair& pair : pairs) {
        for (const int channels : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << pair.fromHz << " to " << pair.toHz << ", "
                                              << channels << " channel(s)");
            // Long enough for three restarts of the longest period.
            const auto sourceFrames =
                std::max<std::size_t>(static_cast<std::size_t>(pair.fromHz) * 8, 400000);
            auto values = scrambledValues(sourceFrames * static_cast<std::size_t>(channels), 11);
            for (std::size_t i = 0; i < values.size(); ++i) {
                values[i] = static_cast<std::int16_t>(values[i] / 4 +
                                                      8000 * std::sin(static_cast<double>(i) / 40));
            }
            const PcmFormat target{pair.toHz, channels};
            PieceStream whole(values, channels, true, pair.fromHz);
            ConvertedStream all(whole, target, QStringLiteral("voice.mp3"));
            const auto reference = readToEnd(all);
            const auto referenceFrames = static_cast<std::int64_t>(reference.size()) / channels;
            const auto restart = resamplerRestart(pair.fromHz, pair.toHz);
            ASSERT_EQ(restart.has_value(), pair.restarts);
            const std::int64_t period = restart ? restart->periodOutputFrames : 100000;
            const std::int64_t warmUp = restart ? restart->warmUpOutputFrames : 0;
            for (const std::int64_t readFirst : {std::int64_t{0}, std::int64_t{3000}}) {
                for (const std::int64_t to :
                     {period + warmUp - 1, period + warmUp, 2 * period + warmUp + 7,
                      referenceFrames * 2 / 3, referenceFrames - 5, referenceFrames + 10000}) {
                    SCOPED_TRACE(::testing::Message() << "read " << readFirst << ", to " << to);
                    PieceStream source(values, channels, true, pair.fromHz);
                    ConvertedStream converted(source, target, QStringLiteral("voice.mp3"));
                    std::vector<std::int16_t> first(static_cast<std::size_t>(readFirst * channels));
                    std::int64_t have = 0;
                    while (have < readFirst) {
                        have += static_cast<std::int64_t>(
                            converted.read(first.data() + have * channels,
                                           static_cast<std::size_t>(readFirst - have)));
                    }
                    const std::int64_t passOver = to - readFirst;
                    EXPECT_EQ(
                        converted.skip(passOver),
                        std::max<std::int64_t>(0, std::min(passOver, referenceFrames - readFirst)));
                    const auto rest = readToEnd(converted);
                    const auto from =
                        static_cast<std::ptrdiff_t>(std::min(to, referenceFrames) * channels);
                    EXPECT_TRUE(std::equal(first.begin(), first.end(), reference.begin()));
                    ASSERT_EQ(rest.size(), reference.size() - static_cast<std::size_t>(from));
                    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), reference.begin() + from));
                    if (!pair.restarts) {
                        EXPECT_EQ(source.skipped(), 0);
                    }
                    // Where a restart lies ahead of what was read: from the
                    // start, or far on (reading converts whole chunks ahead).
                    const bool restartAhead = readFirst == 0 || to == referenceFrames * 2 / 3;
                    if (pair.restarts && restartAhead && to >= period + warmUp &&
                        to < referenceFrames) {
                        EXPECT_GT(source.skipped(), 0);
                    }
                }
            }
        }
    }
}

// A stream that fails after a number of frames, or never ends.
class FailingStream final : public PcmStream {
  public:
    explicit FailingStream(std::size_t failAfterFrames) : failAfter_(failAfterFrames) {}
    PcmFormat format() const override { return {44100, 2}; }
    std::int64_t totalFrames() const override { return -1; }
    std::size_t read(std::int16_t* interleaved, std::size_t maxFrames) override {
        if (read_ >= failAfter_) throw std::runtime_error("the disk went away");
        const std::size_t frames = std::min(maxFrames, failAfter_ - read_);
        std::fill_n(interleaved, frames * 2, static_cast<std::int16_t>(read_ % 1000));
        read_ += frames;
        return frames;
    }

  private:
    std::size_t failAfter_;
    std::size_t read_ = 0;
};

// Read ahead in blocks of any size, the samples come in order and whole, and
// the format and length are the source's.
TEST(ReadAheadStream, GivesTheSourcesSamplesInOrder) {
    const auto values = scrambledValues(2 * 5003, 7);
    for (const std::size_t blockFrames : {1, 7, 4096}) {
        for (const std::size_t blocks : {1, 4}) {
            SCOPED_TRACE(blockFrames * 10 + blocks);
            PieceStream source(values, 2);
            ReadAheadStream ahead(source, blockFrames, blocks);
            EXPECT_EQ(ahead.totalFrames(), 5003);
            EXPECT_EQ(ahead.format(), source.format());
            EXPECT_EQ(readToEnd(ahead), values);
            EXPECT_EQ(ahead.read(nullptr, 10), 0u);
        }
    }
}

// A source's failure reaches the reader after every frame read before it,
// never as an end; and a stream dropped while its source would go on for
// ever, or while its reader reads nothing, ends at once.
TEST(ReadAheadStream, AFailureComesAfterWhatWasReadAndDroppingItEndsItsThread) {
    FailingStream failing(1000);
    ReadAheadStream ahead(failing, 64, 3);
    std::vector<std::int16_t> block(2 * 300);
    std::size_t frames = 0;
    EXPECT_THROW(while (const std::size_t got = ahead.read(block.data(), 300)) frames += got,
                 std::runtime_error);
    EXPECT_EQ(frames, 1000u);

    const auto before = std::chrono::steady_clock::now();
    for (const bool readSome : {false, true}) {
        FailingStream endless(std::numeric_limits<std::size_t>::max());
        ReadAheadStream unread(endless, 4096, 2);
        if (readSome) {
            EXPECT_EQ(unread.read(block.data(), 300), 300u);
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

}  // namespace
}  // namespace duetwave
