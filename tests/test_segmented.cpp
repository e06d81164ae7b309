// The segmented encode against one lame on the same samples: the very same
// bytes however many segments, formats and joins; a join that never comes;
// and the failure or stop of one encoder among several.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "core/encode/lame.h"
#include "core/floor/failure.h"
#include "core/mp3/mp3frame.h"
#include "core/mp3/segmentjoin.h"
#include "core/stream/segmentedencode.h"
#include "core/stream/segmentrun.h"
#include "core/stream/stillness.h"
#include "core/stream/streamedmix.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/failingfiles.h"
#include "tests/support/fakes.h"
#include "tests/support/printing.h"

namespace duetwave {
namespace {

using namespace duetwave::testing;

// Samples that change all the time, so every frame is work for the encoder.
std::vector<std::int16_t> music(double seconds, int sampleRateHz, int channels) {
    const auto frames = static_cast<std::size_t>(seconds * sampleRateHz);
    std::vector<std::int16_t> samples(frames * static_cast<std::size_t>(channels));
    std::uint32_t noise = 7;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRateHz;
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1103515245u + 12345u;
            const double tone = 0.3 * std::sin(2 * M_PI * (330 + 90 * c + 60 * std::sin(t)) * t) *
                                (0.6 + 0.4 * std::sin(2 * M_PI * 1.3 * t));
            const double hiss = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * 0.04;
            samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<std::int16_t>(std::lrint((tone + hiss) * 32767));
        }
    }
    return samples;
}

// The mix as memory: the stream a segment's encoder is fed from; it may fail
// once it has handed over failAfterFrames.
class MemoryStream final : public PcmStream {
  public:
    MemoryStream(const std::vector<std::int16_t>& samples, PcmFormat format,
                 std::int64_t failAfterFrames = -1)
        : samples_(samples), format_(format), failAfterFrames_(failAfterFrames) {}
    PcmFormat format() const override { return format_; }
    std::int64_t totalFrames() const override {
        return static_cast<std::int64_t>(samples_.size()) / format_.channels;
    }
    std::size_t read(std::int16_t* interleaved, std::size_t maxFrames) override {
        if (failAfterFrames_ >= 0 && position_ >= failAfterFrames_) {
            throw RuntimeFailure(errnum::kDeviceIoError, QStringLiteral("the disk failed"),
                                 QStringLiteral("/music/first.mp3"));
        }
        const auto frames =
            std::min<std::int64_t>(static_cast<std::int64_t>(maxFrames), totalFrames() - position_);
        std::memcpy(interleaved, samples_.data() + position_ * format_.channels,
                    static_cast<std::size_t>(frames * format_.channels) * sizeof(std::int16_t));
        position_ += frames;
        return static_cast<std::size_t>(frames);
    }

  private:
    const std::vector<std::int16_t>& samples_;
    PcmFormat format_;
    std::int64_t failAfterFrames_;
    std::int64_t position_ = 0;
};

class SegmentedTest : public ::testing::Test {
  protected:
    // One lame, as the single stream runs it.
    QByteArray single(const std::vector<std::int16_t>& samples, PcmFormat format) {
        MemoryStream stream(samples, format);
        const QString path = folder.filePath(QStringLiteral("single.mp3"));
        const ShellResult result = EncodeStream(stream, EncoderOutput{path}, QString());
        EXPECT_TRUE(result.succeeded()) << result.errorTail.toStdString();
        return readAll(path);
    }

    struct Run {
        ShellResult result;
        QByteArray bytes;
        SegmentedOutcome outcome;
    };
    // Segments from starts on, each fed from a stream of its own, and one
    // more for the whole; the last segment's fails after failingSourceAfter
    // frames, the whole's after failingWholeAfter.
    Run segmented(const std::vector<std::int16_t>& samples, PcmFormat format,
                  std::vector<std::int64_t> starts, int agreeingFrames = 10, bool toStream = false,
                  const QString& encoder = findEncoder(QString()),
                  std::int64_t failingSourceAfter = -1, CancelToken* cancel = nullptr) {
        SegmentSources sources;
        for (std::size_t k = 0; k < starts.size(); ++k) {
            sources.segments.push_back(std::make_unique<MemoryStream>(
                samples, format, k + 1 == starts.size() ? failingSourceAfter : -1));
        }
        sources.whole = std::make_unique<MemoryStream>(samples, format, failingWholeAfter);
        SegmentedEncoding plan;
        plan.segmentStarts = std::move(starts);
        plan.agreeingFrames = agreeingFrames;
        Run run;
        Mp3Destination destination;
        destination.write = [&run](std::span<const std::uint8_t> bytes) {
            run.bytes.append(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size()));
        };
        if (!toStream) {
            destination.rewriteFirstFrame = [&run](std::span<const std::uint8_t> bytes) {
                std::memcpy(run.bytes.data(), bytes.data(), bytes.size());
            };
        }
        work.emplace();
        run.result = EncodeSegmented(*files, std::move(sources), plan, encoder, work->path(),
                                     destination, cancel, {}, &run.outcome);
        return run;
    }

    QTemporaryDir folder;
    std::int64_t failingWholeAfter = -1;
    std::optional<QTemporaryDir> work;
    std::unique_ptr<FailingFiles> files = std::make_unique<FailingFiles>();
};

TEST_F(SegmentedTest, SegmentsOfEveryFormatJoinIntoOneLamesBytes) {
    struct Row {
        const char* name;
        PcmFormat format;
        double seconds;
        std::vector<std::int64_t> starts;
    };
    const Row rows[] = {
        {"44.1 kHz stereo in two", {44100, 2}, 20, {0, 392}},
        {"44.1 kHz stereo in four", {44100, 2}, 20, {0, 147, 343, 588}},
        {"22.05 kHz mono in three", {22050, 1}, 16, {0, 196, 441}},
        {"48 kHz stereo in three", {48000, 2}, 15, {0, 201, 400}},
        {"32 kHz mono in two", {32000, 1}, 12, {0, 150}},
        {"8 kHz mono, no tag, in two", {8000, 1}, 30, {0, 200}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto samples = music(row.seconds, row.format.sampleRateHz, row.format.channels);
        const QByteArray expected = single(samples, row.format);
        const Run run = segmented(samples, row.format, row.starts);
        ASSERT_TRUE(run.result.succeeded()) << run.result.errorTail.toStdString();
        EXPECT_SAME_BYTES(run.bytes, expected);
        EXPECT_EQ(run.outcome.segments, static_cast<int>(row.starts.size()));
        EXPECT_EQ(run.outcome.fallbacks, 0);
        // The private folder is left to its owner, with nothing in it but the segments.
        EXPECT_LE(QDir(work->path()).entryList(QDir::Files).size(),
                  static_cast<int>(row.starts.size()));
    }
}

TEST_F(SegmentedTest, AStreamGetsNoTagAsFromLameWritingToAPipe) {
    const PcmFormat format{44100, 2};
    const auto samples = music(12, 44100, 2);
    const QByteArray file = single(samples, format);
    const auto tag =
        parseMpegFrameHeader(std::span(reinterpret_cast<const std::uint8_t*>(file.constData()), 4));
    ASSERT_TRUE(tag);
    const Run run = segmented(samples, format, {0, 245}, 10, true);
    ASSERT_TRUE(run.result.succeeded());
    EXPECT_SAME_BYTES(run.bytes, file.mid(tag->frameBytes));
}

// A join that never comes: the earlier encoder goes on to the end, the later
// ones are dropped, and the bytes are still one lame's.
TEST_F(SegmentedTest, WithoutAJoinTheEarlierEncoderWritesTheRest) {
    const PcmFormat format{44100, 2};
    const auto samples = music(15, 44100, 2);
    const QByteArray expected = single(samples, format);
    const Run run = segmented(samples, format, {0, 196, 392}, 1000000);
    ASSERT_TRUE(run.result.succeeded());
    EXPECT_SAME_BYTES(run.bytes, expected);
    EXPECT_EQ(run.outcome.segments, 1);
}

// One encoder among several fails: the mix fails in its words, the others end.
TEST_F(SegmentedTest, OneFailingEncoderFailsTheMixInItsWords) {
    const QString fake = writeFakeEncoder(folder.path(),
                                          "case \"$*\" in *segment-1.mp3*) cat >/dev/null; echo "
                                          "'lame: could not write' >&2; exit 3;; "
                                          "esac\nexec lame \"$@\"\n");
    const auto samples = music(10, 44100, 2);
    const Run run = segmented(samples, {44100, 2}, {0, 147, 294}, 10, false, fake);
    EXPECT_FALSE(run.result.succeeded());
    EXPECT_EQ(run.result.exitCode, 3);
    EXPECT_TRUE(run.result.errorTail.contains(QStringLiteral("could not write")))
        << run.result.errorTail.toStdString();
    EXPECT_TRUE(run.bytes.isEmpty());
}

// A segment's file that cannot be read, or written (the last one, tried once
// its lame has ended, as lame writing each frame at once does not tell), is
// the folder's fault, told as such so that one encoder can do the mix.
TEST_F(SegmentedTest, AFailingReadOrWriteOfASegmentIsTheFoldersFault) {
    const auto samples = music(10, 44100, 2);
    struct Row {
        const char* name;
        bool reads;
        const char* file;
        int error;
    };
    const Row rows[] = {
        {"a read of a segment fails", true, "segment-1.mp3", EIO},
        {"a write to a segment finds no room", false, "segment-2.mp3", ENOSPC},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        files = std::make_unique<FailingFiles>();
        if (row.reads) {
            files->failReads(QString::fromLatin1(row.file), row.error, 3000);
        } else {
            files->failWrites(QString::fromLatin1(row.file), row.error);
        }
        std::optional<int> told;
        try {
            segmented(samples, {44100, 2}, {0, 147, 294});
        } catch (const SegmentFolderFault& fault) {
            told = fault.systemError;
        }
        EXPECT_EQ(told, row.error);
        EXPECT_GE(files->failures(), 1);
    }
}

// A segment's lame that dies, or neither reads nor writes any more, ends the
// mix soon, in the words one lame's end gets, and the others with it.
TEST_F(SegmentedTest, ASegmentsEncoderThatDiesOrHangsEndsTheMixSoon) {
    const auto samples = music(10, 44100, 2);
    struct Row {
        const char* name;
        const char* script;
    };
    const Row rows[] = {
        {"killed", "head -c 100000 >/dev/null; kill -9 $$"},
        {"hanging", "exec perl -e 'sleep 1000' -- \"$@\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString fake =
            writeFakeEncoder(folder.path(), QByteArray("case \"$*\" in *segment-1.mp3*) ") +
                                                row.script + ";; esac\nexec lame \"$@\"\n");
        const auto started = std::chrono::steady_clock::now();
        const Run run = segmented(samples, {44100, 2}, {0, 147, 294}, 10, false, fake);
        EXPECT_EQ(run.result.status, ShellResult::Status::Crashed);
        EXPECT_TRUE(run.bytes.isEmpty());
        // A bound far above the two seconds a hang is given, for a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    }
}

// The mix whose segments' folder fails them is done again on one encoder,
// into the same bytes, as if the folder had never been asked for.
TEST_F(SegmentedTest, AMixWhoseSegmentsFolderFailsIsDoneOnOneEncoder) {
    const QString first = folder.filePath(QStringLiteral("first.mp3"));
    const QString second = folder.filePath(QStringLiteral("second.mp3"));
    writeMp3Tone(first, 12, 44100, 2, 330);
    writeMp3Tone(second, 10, 44100, 2, 550);
    CountingEventPump pump;
    const auto mix = [&](const QString& name, int jobs) {
        MixRequest request{first, second, folder.filePath(name)};
        request.jobs = jobs;
        request.tuning.limits.shortestFrames = 100;
        const StageResult result = mixStreamed(request, StageContext{*files, pump});
        EXPECT_TRUE(result.done()) << result.failure.description.toStdString();
        return readAll(request.outputPath);
    };
    const QByteArray one = mix(QStringLiteral("one.mp3"), 1);
    ASSERT_FALSE(one.isEmpty());
    files->failReads(QStringLiteral("segment-1.mp3"), EIO, 3000);
    EXPECT_SAME_BYTES(mix(QStringLiteral("three.mp3"), 3), one);
    EXPECT_GE(files->failures(), 1);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 4);  // two inputs, two mixes
}

TEST_F(SegmentedTest, ASourceThatFailsFailsTheMixOnceEveryEncoderHasEnded) {
    const auto samples = music(10, 44100, 2);
    EXPECT_THROW(
        segmented(samples, {44100, 2}, {0, 147}, 10, false, findEncoder(QString()), 200000),
        RuntimeFailure);
    // The whole mix, read for the gain, fails it too, and as soon.
    failingWholeAfter = 300000;
    EXPECT_THROW(segmented(samples, {44100, 2}, {0, 147}), RuntimeFailure);
}

TEST_F(SegmentedTest, AStopEndsEveryEncoderAtOnce) {
    const auto samples = music(120, 44100, 2);
    CancelToken cancel;
    // As a signal handler asks it, from elsewhere, while the encoders run.
    std::thread stopper([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cancel.request();
    });
    const auto started = std::chrono::steady_clock::now();
    const Run run = segmented(samples, {44100, 2}, {0, 1960, 3920}, 10, false,
                              findEncoder(QString()), -1, &cancel);
    stopper.join();
    EXPECT_EQ(run.result.status, ShellResult::Status::Cancelled);
    EXPECT_TRUE(run.bytes.isEmpty());
    // Long before three encoders could have encoded two minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// A run is given up on after two seconds in which it was watched and nothing
// moved, never for a time the whole process was not running (Ctrl+Z and fg),
// and still within a bound when every look comes late.
TEST(StillnessTest, OnlyWatchedStillnessEndsARun) {
    using namespace std::chrono_literals;
    using Verdict = Stillness::Verdict;
    const auto watch = [] { return Stillness(1s, 2s, 250ms); };
    // Looks every 10 ms from t0 on, with the work fixed; the verdicts seen.
    const auto still = [](Stillness& stillness, Stillness::Clock::time_point from,
                          Stillness::Clock::duration length) {
        std::vector<std::pair<Verdict, Stillness::Clock::duration>> seen;
        for (auto t = 0ms; t <= length; t += 10ms) {
            const Verdict verdict = stillness.look(5, from + t);
            if (verdict != Verdict::Fine) seen.emplace_back(verdict, t);
        }
        return seen;
    };
    const Stillness::Clock::time_point t0{};

    Stillness hanging = watch();
    const auto seen = still(hanging, t0, 3s);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(Verdict::LookAtFolder, Stillness::Clock::duration(1s)));
    EXPECT_EQ(seen[1], std::make_pair(Verdict::Stopped, Stillness::Clock::duration(2s)));

    // Stopped for a minute after a second and a half of stillness: what it
    // was still for before and after counts, the minute does not.
    Stillness stopped = watch();
    EXPECT_EQ(still(stopped, t0, 1500ms).size(), 1u);
    const auto resumed = t0 + 1500ms + 60s;
    EXPECT_EQ(stopped.look(5, resumed), Verdict::Fine);
    const auto after = still(stopped, resumed, 1s);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0], std::make_pair(Verdict::Stopped, Stillness::Clock::duration(250ms)));
    // Work done right after the pause: nothing is given up.
    Stillness moving = watch();
    still(moving, t0, 1500ms);
    EXPECT_EQ(moving.look(6, resumed), Verdict::Fine);
    EXPECT_TRUE(still(moving, resumed, 900ms).empty());

    // Every look a second late, on a machine too busy to watch on time.
    Stillness late = watch();
    int looks = 0;
    while (late.look(5, t0 + std::chrono::seconds(looks)) != Verdict::Stopped && looks < 100)
        ++looks;
    EXPECT_LE(looks, 8);
}

}  // namespace
}  // namespace duetwave
