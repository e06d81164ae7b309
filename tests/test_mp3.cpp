// lame's bitstream as a segmented encode reads and writes it, checked
// against lame itself: frames and their padding, the stuffing, the frames
// read as they come, the tag and its ReplayGain, and the joins.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "core/mp3/framestream.h"
#include "core/mp3/infotag.h"
#include "core/mp3/mp3frame.h"
#include "core/mp3/segmentjoin.h"
#include "core/mp3/segmentjudge.h"
#include "core/mp3/stuffing.h"
#include "core/mp3/titlegain.h"
#include "tests/support/audiofixtures.h"

namespace duetwave::mp3 {
namespace {

using namespace duetwave::testing;
using Bytes = std::vector<std::uint8_t>;

// Something for the encoder to work at in every frame: two tones that wander
// and swell, a little noise, and a pause; the same for the same arguments.
std::vector<std::int16_t> music(double seconds, int sampleRateHz, int channels,
                                std::uint32_t seed = 1) {
    // The count of frames is truncated, not rounded: 0.04 s at 44100 Hz gives 1764 frames, a
    // little over one MP3 frame of 1152 samples.
    const auto frames = static_cast<std::size_t>(seconds * sampleRateHz);
    // Interleaved, one value per channel per frame, so frame i of channel c sits at i * channels +
    // c.
    std::vector<std::int16_t> samples(frames * static_cast<std::size_t>(channels));
    // The noise state starts from the seed alone, so the same arguments always give the same
    // samples, and different seeds give different hiss.
    std::uint32_t noise = seed;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRateHz;
        // Swells between 0 and 1 at 0.7 Hz, so the encoder sees loud and quiet frames alike.
        const double swell = 0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t);
        // The last half second of every six is silent: t = 5.6 s and t = 11.6 s give 0, t = 5.4 s
        // gives 1.
        const double pause = std::fmod(t, 6.0) > 5.5 ? 0.0 : 1.0;
        for (int c = 0; c < channels; ++c) {
            // The generator steps once per value in channel order, so the two channels get
            // different hiss and the sequence depends on the loop order.
            noise = noise * 1103515245u + 12345u;
            // Channel c's pitch wanders 40 Hz around 220 + 110c Hz, the seed shifting the wander's
            // phase; the peak is 0.3 before the swell.
            const double tone =
                0.3 * std::sin(2 * M_PI * (220 + 110 * c + 40 * std::sin(t + seed)) * t) * swell;
            // The top 16 bits of the state map to [-0.5, 0.5), scaled to a hiss of at most 0.025.
            const double hiss = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * 0.05;
            // At full scale the peak is (0.3 + 0.025) * 32767, well inside 16 bits, so no clamp is
            // needed here.
            samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<std::int16_t>(std::lrint((tone + hiss) * pause * 32767));
        }
    }
    return samples;
}

class BitstreamTest : public ::testing::Test {
  protected:
    // lame -h on the samples, as the program runs it; extra: settings that change no frame.
    Bytes lame(const std::vector<std::int16_t>& samples, int sampleRateHz, int channels,
               const QStringList& extra = {}) {
        // Both paths are fixed inside the fixture's folder, so each call overwrites the previous
        // call's files.
        const QString wave = folder.filePath(QStringLiteral("in.wav"));
        const QString mp3 = folder.filePath(QStringLiteral("out.mp3"));
        writeWave(wave, samples, sampleRateHz, channels);
        QProcess encoder;
        // The extra settings go between -h --quiet and the file names.
        encoder.start(
            QStringLiteral("lame"),
            QStringList{QStringLiteral("-h"), QStringLiteral("--quiet")} << extra << wave << mp3);
        // EXPECT rather than ASSERT: a timeout is reported but the test goes on and reads whatever
        // out.mp3 holds.
        EXPECT_TRUE(encoder.waitForFinished(120000));
        EXPECT_EQ(encoder.exitCode(), 0);
        // The bytes include lame's tag frame at the start, if it wrote one.
        const QByteArray bytes = readAll(mp3);
        return Bytes(bytes.begin(), bytes.end());
    }

    QTemporaryDir folder;
};

// The frames of a whole stream and their signatures, the stream read whole.
struct ReadStream {
    // The bytes handed to onFinal, appended in the order they come.
    Bytes audio;  // the frames after the tag, as handed on
    // One signature per frame, copied out of the callback's span, in frame order.
    std::vector<Bytes> signatures;
    // One phase per gap reported by onGap, in order; the gap's frame number is dropped.
    std::vector<bool> phases;
    // True only if every feed was accepted and finish then succeeded.
    bool complete = false;
};

// With pieceBytes 0 the whole file is fed in one call; otherwise piece sizes start at pieceBytes
// and change by size * 7 % 1013 + 1, so 1 gives 1, 8, 57, 400, 775, 361 and so on, cutting headers
// and data at varying places.
ReadStream readStream(const Bytes& mp3, std::int64_t firstFrame = 0, std::size_t pieceBytes = 0) {
    ReadStream read;
    FrameStream frames(firstFrame);
    frames.onFrame = [&](const FrameInfo&, std::span<const std::uint8_t> signature) {
        read.signatures.emplace_back(signature.begin(), signature.end());
    };
    frames.onGap = [&](std::int64_t, bool phase) { read.phases.push_back(phase); };
    frames.onFinal = [&](std::int64_t, std::span<const std::uint8_t> bytes) {
        read.audio.insert(read.audio.end(), bytes.begin(), bytes.end());
    };
    // Feeding stops at the first piece the stream refuses.
    bool fed = true;
    // Pieces of changing size, as a growing file gives them.
    for (std::size_t at = 0, size = pieceBytes; fed && at < mp3.size();
         size = size * 7 % 1013 + 1) {
        // The last piece is cut to the bytes left.
        const std::size_t n = pieceBytes == 0 ? mp3.size() : std::min(size, mp3.size() - at);
        fed = frames.feed(std::span(mp3).subspan(at, n));
        at += n;
    }
    // finish runs only after every piece was accepted, through the short-circuit.
    read.complete = fed && frames.finish();
    return read;
}

// Returns the first frame's size when that frame is a tag frame and 0 otherwise, so callers can
// use it as the offset where the audio frames begin.
std::size_t tagBytesOf(const Bytes& mp3) {
    const auto header = parseMpegFrameHeader(mp3);
    return header && isTagFrame(mp3, *header) ? static_cast<std::size_t>(header->frameBytes) : 0;
}

TEST(PaddingTest, PaddingRepeatsEvery49FramesAtTheRatesOf44100AndEveryFrameElsewhere) {
    // A 44100 Hz frame of 1152 samples carries 160 * kbps / 49 bytes (417.96 at 128 kbps), so the
    // fractional byte pattern, and with it the padding, returns every 49 frames; the MPEG-2 and
    // 2.5 rates of that family give the same period.
    for (const int rate : {44100, 22050, 11025}) EXPECT_EQ(paddingPeriodFrames(rate), 49) << rate;
    // At these rates every allowed bit rate gives a whole number of bytes per frame (3 bytes per
    // kbps at 48000), so every frame has the same padding.
    for (const int rate : {48000, 32000, 24000, 16000, 12000, 8000}) {
        EXPECT_EQ(paddingPeriodFrames(rate), 1) << rate;
    }
    EXPECT_EQ(paddingPeriodFrames(96000), 0);  // lame resamples it
    // Not a listed rate, so no period is given for it either.
    EXPECT_EQ(paddingPeriodFrames(37800), 0);
}

TEST_F(BitstreamTest, LamePadsTheSameFramesOfEveryPeriod) {
    for (const auto& [rate, channels] : {std::pair{44100, 2}, std::pair{22050, 1}}) {
        const Bytes mp3 = lame(music(8, rate, channels), rate, channels);
        std::vector<bool> padded;
        // Frames are walked from the end of the tag by each header's frameBytes, so a wrong size
        // would desynchronise the walk and fail the ASSERT below.
        for (std::size_t at = tagBytesOf(mp3); at + 4 <= mp3.size();) {
            const auto header = parseMpegFrameHeader(std::span(mp3).subspan(at));
            ASSERT_TRUE(header);
            padded.push_back(header->paddingBytes > 0);
            at += static_cast<std::size_t>(header->frameBytes);
        }
        // Eight seconds gives about 300 frames at 44100 Hz, several periods to compare.
        ASSERT_GT(padded.size(), 100u);
        // Each frame must be padded exactly when the frame 49 earlier was.
        for (std::size_t n = 49; n < padded.size(); ++n) EXPECT_EQ(padded[n], padded[n - 49]) << n;
    }
}

TEST(StuffingTest, DrainsWithLamesNameAndVersionThenAlternates) {
    // Packs the drained bits into characters, most significant bit first, dropping a trailing
    // partial byte.
    const auto drained = [](int bitCount, bool phase) {
        std::vector<bool> bits;
        appendDrain(bits, bitCount, {}, phase);
        std::string text;
        for (std::size_t i = 0; i + 8 <= bits.size(); i += 8) {
            int c = 0;
            for (std::size_t k = 0; k < 8; ++k) c = c * 2 + (bits[i + k] ? 1 : 0);
            text += static_cast<char>(c);
        }
        return std::pair(text, bits);
    };
    // 72 bits is nine whole bytes, room for the full name and version.
    EXPECT_EQ(drained(72, false).first, "LAME3.100");
    EXPECT_EQ(drained(64, false).first, "LAME3.10");            // a word left after the name
    EXPECT_EQ(drained(56, false).first.substr(0, 5), "LAMEU");  // less: alternating, 0101...
    // With phase true the alternation starts with a 1.
    EXPECT_EQ(drained(5, true).second, (std::vector<bool>{true, false, true, false, true}));
    // Two drains of one gap are read back as two, the second in whole bytes.
    bool phase = true;
    // The phase is passed by reference to drainedBits.
    const auto gap = drainedBits({11, 40}, {}, phase);
    // Read back with the same starting phase, the gap splits into its two drains again.
    const auto read = drainsOf(gap, {}, true);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->afterBits, 11);
    EXPECT_EQ(read->beforeBits, 40);
    // Read with the other phase, the same bits are not taken for drains.
    EXPECT_FALSE(drainsOf(gap, {}, false));
}

TEST_F(BitstreamTest, EveryGapOfLamesStreamsIsItsStuffingReadAsTheBytesCome) {
    for (const auto& [rate, channels] :
         {std::pair{44100, 2}, std::pair{48000, 1}, std::pair{32000, 2}, std::pair{22050, 1},
          std::pair{24000, 2}, std::pair{11025, 1}, std::pair{8000, 1}}) {
        // Five seconds at each rate and channel count in the list, mono and stereo, MPEG-1, 2 and
        // 2.5.
        const Bytes mp3 = lame(music(5, rate, channels), rate, channels);
        const ReadStream whole = readStream(mp3);
        ASSERT_TRUE(whole.complete) << rate;
        // All the frames after the tag, unchanged, however the bytes arrive.
        EXPECT_EQ(whole.audio,
                  Bytes(mp3.begin() + static_cast<std::ptrdiff_t>(tagBytesOf(mp3)), mp3.end()));
        // Pieces of 1, 8, 57, ... bytes, so headers and side information arrive split across
        // feeds.
        const ReadStream pieces = readStream(mp3, 0, 1);
        EXPECT_TRUE(pieces.complete);
        // The signatures must not depend on how the bytes were split.
        EXPECT_EQ(pieces.signatures, whole.signatures);
        EXPECT_EQ(pieces.audio, whole.audio);
    }
}

TEST_F(BitstreamTest, AligningTheStuffingChangesItsBitsAndNoOther) {
    const Bytes mp3 = lame(music(10, 44100, 2), 44100, 2);
    // Read once unchanged, to learn the phase of each gap.
    const ReadStream own = readStream(mp3);
    // A fresh stream told to align its stuffing from frame `from` on, in phase `phase`, then fed
    // the whole file.
    const auto aligned = [&mp3](std::int64_t from, bool phase) {
        Bytes out;
        FrameStream frames(0);
        frames.alignFrom(from, phase);
        frames.onFinal = [&](std::int64_t, std::span<const std::uint8_t> bytes) {
            out.insert(out.end(), bytes.begin(), bytes.end());
        };
        EXPECT_TRUE(frames.feed(mp3));
        EXPECT_TRUE(frames.finish());
        return out;
    };
    // In its own phase nothing changes.
    EXPECT_EQ(aligned(120, own.phases[120]), own.audio);
    // The opposite phase from frame 120 on must change bits, but only stuffing bits.
    const Bytes flipped = aligned(120, !own.phases[120]);
    // Aligning rewrites bits in place; it never changes the length.
    ASSERT_EQ(flipped.size(), own.audio.size());
    // Where each bit of the reservoir lies in the bytes, and which bits are gaps from 120 on.
    std::vector<bool> stuffing(own.audio.size() * 8, false);
    {
        // Each frame's reservoir positions, from a second plain reading.
        std::vector<FrameInfo> infos;
        FrameStream frames(0);
        frames.onFrame = [&](const FrameInfo& info, std::span<const std::uint8_t>) {
            infos.push_back(info);
        };
        ASSERT_TRUE(frames.feed(mp3));
        ASSERT_TRUE(frames.finish());
        // The byte offset of each frame's data (after its header) in the concatenated frames.
        std::vector<std::size_t> dataOffset;
        std::size_t offset = 0;
        for (const FrameInfo& info : infos) {
            dataOffset.push_back(offset + static_cast<std::size_t>(headBytes(info.header)));
            offset += static_cast<std::size_t>(info.header.frameBytes);
        }
        // Maps a reservoir bit position to a bit index in the bytes: the last frame whose area
        // begins at or before it, plus the distance into that area; a position 10 bits into frame
        // 3's area maps to dataOffset[3] * 8 + 10.
        const auto byteBit = [&](std::int64_t position) {
            std::size_t n = 0;
            while (n + 1 < infos.size() && infos[n + 1].areaBeginBit <= position) ++n;
            return dataOffset[n] * 8 + static_cast<std::size_t>(position - infos[n].areaBeginBit);
        };
        for (std::size_t n = 120; n < infos.size(); ++n) {
            // A frame's stuffing runs from the end of its audio to where the next frame's audio
            // begins, or, for the last frame, to the end of its own data area.
            const std::int64_t end = n + 1 < infos.size()
                                         ? infos[n + 1].audioBeginBit
                                         : infos[n].areaBeginBit + 8 * (infos[n].header.frameBytes -
                                                                        headBytes(infos[n].header));
            for (std::int64_t at = infos[n].audioEndBit; at < end; ++at)
                stuffing[byteBit(at)] = true;
        }
    }
    int changed = 0;
    for (std::size_t bit = 0; bit < stuffing.size(); ++bit) {
        // Compares bit by bit, most significant bit of each byte first, the order byteBit uses.
        const bool differs = ((flipped[bit / 8] ^ own.audio[bit / 8]) >> (7 - bit % 8)) & 1;
        if (differs) {
            ++changed;
            // Every bit that changed must lie in a gap from frame 120 on.
            EXPECT_TRUE(stuffing[bit]) << "bit " << bit;
        }
    }
    // And at least one must change, or the flip would have had no effect to check.
    EXPECT_GT(changed, 0);
}

// The tag rebuilt from a file's own frames, with our gain of its samples, is
// lame's own tag: frame and byte counts, table of contents, CRCs, gain.
TEST_F(BitstreamTest, TheTagWrittenForTheFramesIsLamesForThemOnVariedMusic) {
    // The scale multiplies the music before encoding: 0 gives silence, 3.0 clips, small values
    // give near-silent inputs.
    struct Input {
        double seconds;
        int rate;
        int channels;
        std::uint32_t seed;
        double scale;
    };
    // Lengths run from 0.04 s, about one frame, to 31 s, over mono and stereo at several rates,
    // each input with its own seed.
    const Input inputs[] = {
        {0.04, 44100, 2, 1, 1.0}, {0.3, 44100, 2, 2, 1.0},   {3.0, 44100, 2, 3, 1.0},
        {12.0, 44100, 2, 4, 1.0}, {31.0, 44100, 2, 5, 0.3},  {5.0, 44100, 1, 6, 1.0},
        {7.0, 48000, 2, 7, 1.0},  {4.0, 48000, 1, 8, 0.05},  {6.0, 32000, 2, 9, 1.0},
        {5.0, 32000, 1, 10, 1.0}, {6.0, 24000, 2, 11, 1.0},  {5.0, 22050, 2, 12, 1.0},
        {8.0, 12000, 2, 13, 1.0}, {2.0, 44100, 2, 14, 0.0},  {9.0, 44100, 2, 15, 0.001},
        {4.0, 48000, 2, 16, 3.0}, {10.0, 22050, 2, 17, 0.5}, {3.5, 32000, 2, 18, 0.02},
        {6.5, 24000, 2, 19, 2.0}, {1.0, 44100, 1, 20, 1.0},  {15.0, 48000, 2, 21, 0.8},
        {2.5, 12000, 2, 22, 0.1},
    };
    int tagged = 0;
    for (const Input& input : inputs) {
        auto samples = music(input.seconds, input.rate, input.channels, input.seed);
        // Scaled and held at the 16-bit limits: 30000 at scale 3.0 gives 90000, kept as 32767.
        for (auto& s : samples) {
            s = static_cast<std::int16_t>(std::clamp(std::lrint(s * input.scale), -32768L, 32767L));
        }
        const Bytes mp3 = lame(samples, input.rate, input.channels);
        const std::size_t tagBytes = tagBytesOf(mp3);
        // Every input must get a tag frame, or there is nothing to compare.
        ASSERT_GT(tagBytes, 0u) << input.seed;
        const ReadStream read = readStream(mp3);
        ASSERT_TRUE(read.complete);
        // The totals the tag carries, all taken from the stream as read: frame count, bytes after
        // the tag and a CRC-16 over them.
        MusicTotals totals;
        totals.frames = static_cast<std::uint32_t>(read.signatures.size());
        totals.audioBytes = static_cast<std::uint32_t>(read.audio.size());
        totals.musicCrc = crc16(read.audio);
        auto gain = TitleGainAnalysis::create(input.rate, input.channels, 128);
        // The gain is measured on the same samples lame was given, after scaling.
        gain->add(samples);
        totals.radioGainTenthsDb = gain->finishTenthsDb();
        const Bytes tag(mp3.begin(), mp3.begin() + static_cast<std::ptrdiff_t>(tagBytes));
        // Rebuilding the tag from lame's own tag and these totals must give lame's tag byte for
        // byte.
        EXPECT_EQ(tagFor(tag, totals), tag) << "input " << input.seed;
        ++tagged;
    }
    // Counts inputs that reached the comparison.
    EXPECT_GE(tagged, 20);
}

TEST(SegmentPlanTest, AlignedStartsOfEvenSegmentsAndOneWhereSplittingCannotPay) {
    // 240 s at 44100 Hz on four cores: 9187.5 frames, so four starts.
    const auto starts = planSegments(44100 * 240, 44100, 4, {});
    ASSERT_EQ(starts.size(), 4u);
    for (std::size_t k = 1; k < starts.size(); ++k) {
        // Each start after the first falls on a multiple of 49 frames, the padding period at this
        // rate.
        EXPECT_EQ(starts[k] % 49, 0);
        // And lies within one period of an even share: k = 1 gives about 2296.9.
        EXPECT_NEAR(static_cast<double>(starts[k]),
                    44100.0 * 240 / 1152 * static_cast<double>(k) / 4, 49);
    }
    EXPECT_EQ(planSegments(48000 * 60, 48000, 16, {}).size(), 1u);  // 2500 frames
    EXPECT_EQ(planSegments(96000 * 600, 96000, 4, {}).size(), 1u);  // lame resamples it
    // One core gives one segment however long the mix.
    EXPECT_EQ(planSegments(44100 * 600, 44100, 1, {}).size(), 1u);
    // A lower shortestFrames lets the same ten minutes split on three cores.
    EXPECT_EQ(planSegments(44100 * 600, 44100, 3, {.shortestFrames = 100}).size(), 3u);
}

TEST(JoinWatchTest, CutsTenAgreeingFramesOnOnceTheEarlierAreasAreFinal) {
    // Frame n's area begins at n * 3000 bits and its audio reachBackBits before that.
    const auto frame = [](std::int64_t n, int reachBackBits) {
        FrameInfo info;
        info.number = n;
        info.areaBeginBit = n * 3000;
        info.audioBeginBit = n * 3000 - reachBackBits;
        return info;
    };
    const Bytes same{1, 2, 3};
    const Bytes other{9};
    JoinWatch watch(100);
    // The later encoder ahead, as it is, its frames the earlier one's from 140 on.
    for (std::int64_t n = 100; n < 300; ++n)
        watch.later(frame(n, n == 151 ? 3100 : 800), n < 140 ? other : same);
    for (std::int64_t n = 90; n <= 151; ++n) watch.earlier(frame(n, 800), same);
    // Frame 151's audio begins in frame 149's area: the cut waits for 152.
    EXPECT_FALSE(watch.cut());
    watch.earlier(frame(152, 800), same);
    ASSERT_TRUE(watch.cut());
    // Ten agreeing frames from 140 put the cut at 150.
    EXPECT_EQ(*watch.cut(), 150);
}

TEST(JoinWatchTest, ADisagreementStartsTheCountAgainWholeOrByDigest) {
    // Run once comparing whole signatures and once by digest; both must reset the count.
    for (const std::int64_t exactFrames : {1000, 0}) {
        FrameInfo info;
        JoinWatch watch(0, kAgreeingFramesBeforeCut, exactFrames);
        for (std::int64_t n = 0; n < 40; ++n) {
            info.number = n;
            watch.later(info, Bytes{1, 2, 3});
            // Frame 5 differs, so agreement counts from 6 and the cut is ten frames on, at 16.
            watch.earlier(info, Bytes{1, static_cast<std::uint8_t>(n == 5 ? 3 : 2), 3});
        }
        ASSERT_TRUE(watch.cut());
        EXPECT_EQ(*watch.cut(), 16) << exactFrames;
    }
}

// Two encoders' frames as the judge sees them: frame n's sound is `sound(n)`,
// its audio reaching a little into the frame before.
struct CraftedFrames {
    std::int64_t first = 0;
    std::int64_t end = 0;
    std::function<std::uint8_t(std::int64_t)> sound;

    // Feeds frames first up to min(end, upTo) - 1, each reaching 800 bits back; two encoders agree
    // wherever sound gives the same byte.
    void into(SegmentJudge& judge, std::size_t segment, std::int64_t upTo) const {
        for (std::int64_t n = first; n < std::min(end, upTo); ++n) {
            FrameInfo info;
            info.number = n;
            info.areaBeginBit = n * 3000;
            info.audioBeginBit = n * 3000 - 800;
            judge.frame(segment, info, Bytes{7, sound(n)});
        }
    }
};

TEST(SegmentJudgeTest, AgreementCutsTheJoinOnceTenFramesAgreeAndEndsTheEarlierEncoder) {
    // The later encoder finds its way into the earlier one's frames at 110.
    SegmentJudge judge({0, 100}, 50);
    // The earlier encoder's sound never changes, so agreement begins where the later one's turns
    // to 1.
    const CraftedFrames earlier{0, 400, [](std::int64_t) { return std::uint8_t{1}; }};
    const CraftedFrames later{100, 400,
                              [](std::int64_t n) { return std::uint8_t(n < 110 ? 2 : 1); }};
    later.into(judge, 1, 160);
    earlier.into(judge, 0, 115);
    // Frames read per segment: 115 by the earlier, 60 (up to 160) by the later.
    std::vector<SegmentState> states{{115}, {60}};
    JoinDecisions decisions = judge.judge(states);
    // With only 115 earlier frames, ten agreeing frames from 110 are not all there yet.
    EXPECT_TRUE(decisions.finished.empty());
    // The earlier one waits at the overlap's end until both are there.
    EXPECT_TRUE(decisions.released.empty());
    earlier.into(judge, 0, 140);
    states[0].framesRead = 140;
    decisions = judge.judge(states);
    EXPECT_EQ(decisions.finished, std::vector<std::size_t>{0});
    EXPECT_FALSE(decisions.droppedFrom);
    // The cut sits at 120, ten frames after agreement began at 110; the last entry marks the open
    // end.
    EXPECT_EQ(judge.cuts(),
              (std::vector<std::int64_t>{0, 120, std::numeric_limits<std::int64_t>::max()}));
    // 120 is 20 frames after the later segment's start at 100.
    EXPECT_EQ(judge.cutsAfterStart(), std::vector<std::int64_t>{20});
    EXPECT_EQ(judge.fallbacks(), 0);
}

TEST(SegmentJudgeTest, WithoutAgreementTheEarlierEncoderWritesTheRest) {
    // The sounds never match, so no cut can be found.
    const CraftedFrames earlier{0, 300, [](std::int64_t) { return std::uint8_t{1}; }};
    const CraftedFrames later{100, 300, [](std::int64_t) { return std::uint8_t{2}; }};
    struct Row {
        const char* name;
        std::vector<SegmentState> states;
    };
    const Row rows[] = {
        {"the earlier one went on to the end of the mix", {{300, true}, {200, false}}},
        {"the earlier one has seen all the later one wrote", {{300, false}, {150, true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SegmentJudge judge({0, 100}, 50);
        // The later segment starts at 100, so reading n frames covers 100 to 100 + n - 1.
        later.into(judge, 1, 100 + row.states[1].framesRead);
        earlier.into(judge, 0, row.states[0].framesRead);
        // Both are past the overlap without agreeing: the earlier one goes on.
        const JoinDecisions decisions = judge.judge(row.states);
        EXPECT_EQ(decisions.released, std::vector<std::size_t>{0});
        // The later segment's frames are dropped and the earlier one is released to write the
        // rest.
        EXPECT_EQ(decisions.droppedFrom, std::optional<std::size_t>(1));
        EXPECT_EQ(judge.kept(), 1u);
        // Only the first segment's start and the open end remain.
        EXPECT_EQ(judge.cuts(),
                  (std::vector<std::int64_t>{0, std::numeric_limits<std::int64_t>::max()}));
    }
    // The mix ended before the later segment began.
    SegmentJudge dry({0, 100}, 50);
    // The later segment read no frames.
    EXPECT_EQ(dry.judge(std::vector<SegmentState>{{90, true}, {0, true, false, true}}).droppedFrom,
              std::optional<std::size_t>(1));
}

TEST(SegmentJudgeTest, AgreementLostAgainCountsTenFramesAnewAndLateJoinsAreFallbacks) {
    // Seven agree from 105, 112 differs, and from 113 on they agree for good;
    // the overlap is short, so the join comes as a fallback.
    SegmentJudge judge({0, 100}, 10);
    const CraftedFrames earlier{0, 300, [](std::int64_t) { return std::uint8_t{1}; }};
    // Agreement 105 to 111, broken at 112, then from 113 on, so the cut is at 123.
    const CraftedFrames later{
        100, 300, [](std::int64_t n) { return std::uint8_t(n < 105 || n == 112 ? 2 : 1); }};
    later.into(judge, 1, 300);
    earlier.into(judge, 0, 124);
    // With 124 earlier frames read nothing is finished yet; at 126 it is.
    EXPECT_TRUE(judge.judge(std::vector<SegmentState>{{124}, {200}}).finished.empty());
    earlier.into(judge, 0, 126);
    EXPECT_EQ(judge.judge(std::vector<SegmentState>{{126}, {200}}).finished,
              std::vector<std::size_t>{0});
    // 123 is 23 frames after the later segment's start.
    EXPECT_EQ(judge.cutsAfterStart(), std::vector<std::int64_t>{23});
    EXPECT_EQ(judge.fallbacks(), 1);
}

}  // namespace
}  // namespace duetwave::mp3
