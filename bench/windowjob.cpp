// Runs the window's mixing job on its one thread with the Qt event loop, as the
// window does, and measures how long the event loop went without handling a
// timer that asks to run every 10 ms. Prints figures; asserts nothing.
//
//   duetwave-windowjob FIRST SECOND OUTPUT
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <vector>

#include "core/decode/bass.h"
#include "core/files/localfiles.h"
#include "core/floor/eventpump.h"
#include "core/floor/programfolder.h"
#include "job/mixingjob.h"
#include "tests/support/fakes.h"
#include "tests/support/forwardingaudio.h"

using namespace duetwave;

namespace {

// A bar that shows nothing and keeps nothing, so that the figures are the
// job's own.
class Bar final : public ProgressDisplay {
  public:
    void setValue(int value) override { checkProgressValue(value); }
    void setText(const QString&) override {}
    void setMember2(int) override {}
};

// The stages as they begin, each with the moment it began, as the stages tell
// them.
class StageNames final : public ProgressSink {
  public:
    explicit StageNames(const QElapsedTimer& clock) : clock_(clock) {}

    void stageBegins(Stage stage, const QString&) override {
        switch (stage) {
            case Stage::Decoding:
                begun.push_back({clock_.elapsed(), QStringLiteral("decoding")});
                break;
            case Stage::MatchingFormats:
                begun.push_back({clock_.elapsed(), QStringLiteral("matching formats")});
                break;
            case Stage::Mixing:
                begun.push_back(
                    {clock_.elapsed(), QStringLiteral("the merge itself, which does not yield")});
                break;
            case Stage::Encoding:
                begun.push_back({clock_.elapsed(), QStringLiteral("encoding")});
                break;
        }
    }
    void stageFraction(Stage, double) override {}
    void encoderFrames(std::int64_t, std::int64_t) override {}

    struct Begun {
        qint64 atMs;
        QString stage;
    };
    std::vector<Begun> begun;  // since it was last emptied

  private:
    const QElapsedTimer& clock_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: duetwave-windowjob FIRST SECOND OUTPUT\n");
        return 2;
    }
    duetwave::testing::FakeJobWindow window(args[1], args[2]);
    duetwave::testing::ScriptedFileDialog dialog;
    dialog.answers << args[3];
    QElapsedTimer clock;
    clock.start();
    Bar bar;
    StageNames stages(clock);
    duetwave::testing::RecordingMessageSink messages;
    messages.onShow = [](const duetwave::testing::ShownMessage& shown) {
        std::fprintf(stderr, "%s\n", shown.text.toLocal8Bit().constData());
    };
    QtEventPump pump;
    SteadyClock steadyClock;
    LocalFiles files;
    auto library = duetwave::testing::readyDecodingLayer(files);
    WaveConverter converter(*library, pump, files);

    // A gap belongs to the stage it began in.
    // A gap between two ticks is cut where a stage began within it: each
    // stage is charged only with the time it ran.
    QMap<QString, qint64> longestGapMs;
    qint64 lastTickMs = 0;
    QString stageAtLastTick;
    const auto charge = [&](const QString& stage, qint64 fromMs, qint64 toMs) {
        if (stage.isEmpty()) return;
        qint64& longest = longestGapMs[stage];
        longest = std::max(longest, toMs - fromMs);
    };
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 nowMs = clock.elapsed();
        qint64 fromMs = lastTickMs;
        for (const StageNames::Begun& begun : stages.begun) {
            charge(stageAtLastTick, fromMs, begun.atMs);
            stageAtLastTick = begun.stage;
            fromMs = begun.atMs;
        }
        stages.begun.clear();
        charge(stageAtLastTick, fromMs, nowMs);
        lastTickMs = nowMs;
    });
    ticker.start(10);

    JobServices services{window,          dialog,    bar,
                         messages,        pump,      steadyClock,
                         converter,       files,     QStringLiteral("Form1.PushButton2_Click"),
                         programFolder(), QString(), 1.0};
    services.stages = &stages;
    MixingJob job(services);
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
