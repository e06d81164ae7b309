// Runs the window's mixing job on its one thread with the Qt event loop, as the
// window does, and measures how long the event loop went without handling a
// timer that asks to run every 10 ms. Prints figures; asserts nothing.
//
//   duetwave-windowjob FIRST SECOND OUTPUT
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

#include "app/base/eventpump.h"
#include "app/base/programfolder.h"
#include "mixing/headlessjob.h"
#include "mixing/mixingjob.h"

using namespace duetwave;

namespace {

// The bar's text tells the stage; the merge, which runs within "Merging..
// Step 1" after the format matching and does not yield, is timed on its own.
class StageGaps final : public ProgressDisplay {
  public:
    explicit StageGaps(const QElapsedTimer& clock) : clock_(clock) {}
    void setValue(int value) override { checkProgressValue(value); }
    void setText(const QString& text) override {
        if (text == QLatin1String("Merging.. Step 2") && mergeStartMs >= 0) {
            mergeEndMs = clock_.elapsed();
        }
        stage = text;
    }
    void setMember2(int) override {}

    QString stage;
    qint64 mergeStartMs = -1;
    qint64 mergeEndMs = -1;

  private:
    const QElapsedTimer& clock_;
};

// Notes when the merge begins: when it makes its output.
class MergeWatch final : public LocalFiles {
  public:
    MergeWatch(StageGaps& gaps, const QElapsedTimer& clock) : gaps_(gaps), clock_(clock) {}
    std::unique_ptr<ReplacementFile> replace(const QString& targetPath, Writer writer) override {
        if (targetPath.endsWith(QLatin1String("/result.wav")))
            gaps_.mergeStartMs = clock_.elapsed();
        return LocalFiles::replace(targetPath, writer);
    }

  private:
    StageGaps& gaps_;
    const QElapsedTimer& clock_;
};

class Messages final : public MessageSink {
  public:
    void showMessage(const QString& text, MessageStyle, const QString&) override {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
    void showFailure(const FailureReport& report) override {
        std::fprintf(stderr, "failed at %d: %s\n", report.line,
                     report.description.toLocal8Bit().constData());
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: duetwave-windowjob FIRST SECOND OUTPUT\n");
        return 2;
    }
    FixedPathsWindow window(args[1], args[2]);
    AnsweringFileDialog dialog(args[3]);
    QElapsedTimer clock;
    clock.start();
    StageGaps progress(clock);
    Messages messages;
    QtEventPump pump;
    SteadyClock steadyClock;
    MergeWatch files(progress, clock);
    auto library = makeDecodingLayer(files);
    library->BASS_Init(0, 44100, 0, nullptr, nullptr);
    WaveConverter converter(*library, messages, pump, files);

    const QString kMatching = QStringLiteral("matching formats (Merging.. Step 1)");
    const QString kMerge = QStringLiteral("the merge itself, which does not yield");
    QMap<QString, qint64> longestGapMs;
    const auto note = [&](const QString& stage, qint64 gapMs) {
        if (stage.isEmpty()) return;
        qint64& longest = longestGapMs[stage];
        longest = std::max(longest, gapMs);
    };
    qint64 lastTickMs = 0;
    QString stageAtLastTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 nowMs = clock.elapsed();
        // A gap belongs to the stage it began in; one that the merge falls
        // into is cut at its start and end.
        if (progress.mergeEndMs > lastTickMs) {
            note(stageAtLastTick, progress.mergeStartMs - lastTickMs);
            note(kMerge, progress.mergeEndMs - progress.mergeStartMs);
            note(progress.stage, nowMs - progress.mergeEndMs);
        } else {
            note(stageAtLastTick, nowMs - lastTickMs);
        }
        lastTickMs = nowMs;
        stageAtLastTick =
            progress.stage == QLatin1String("Merging.. Step 1") && progress.mergeStartMs < 0
                ? kMatching
                : progress.stage;
    });
    ticker.start(10);

    MixingJob job(JobServices{window, dialog, progress, messages, pump, steadyClock, converter,
                              files, QStringLiteral("Form1.PushButton2_Click"), programFolder(),
                              QString(), 1.0});
    QElapsedTimer total;
    total.start();
    const JobOutcome outcome = job.run();
    const double seconds = static_cast<double>(total.elapsed()) / 1000.0;
    std::printf("job: %s in %.2f s (with its 1 s pause)\n",
                outcome == JobOutcome::Done ? "done" : "FAILED", seconds);
    for (auto it = longestGapMs.cbegin(); it != longestGapMs.cend(); ++it) {
        if (it.key().isEmpty()) continue;
        std::printf("longest gap between timer events in \"%s\": %lld ms\n",
                    it.key().toLocal8Bit().constData(), static_cast<long long>(it.value()));
    }
    return outcome == JobOutcome::Done ? 0 : 1;
}
