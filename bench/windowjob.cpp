// Runs the window's mixing job on its one thread with the Qt event loop, as the
// window does, and measures how long the event loop went without handling a
// timer that asks to run every 10 ms. Prints figures; asserts nothing.
//
//   duetwave-windowjob FIRST SECOND OUTPUT
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

#include "app/eventpump.h"
#include "app/programfolder.h"
#include "mixing/headlessjob.h"
#include "mixing/mixingjob.h"

using namespace duetwave;

namespace {

// Notes, for each stage, the longest time between two timer events.
class StageGaps final : public ProgressDisplay {
  public:
    void setValue(int value) override { checkProgressValue(value); }
    void setText(const QString& text) override { stage = text; }
    void setMember2(int) override {}
    QString stage;
};

class Messages final : public MessageSink {
  public:
    void showMessage(const QString& text, MessageStyle, const QString&) override {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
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
    StageGaps progress;
    Messages messages;
    QtEventPump pump;
    SteadyClock clock;
    auto library = makeDecodingLayer();
    library->BASS_Init(0, 44100, 0, nullptr, nullptr);
    WaveConverter converter(*library, messages, pump);

    QMap<QString, qint64> longestGapMs;
    QElapsedTimer sinceLastTick;
    sinceLastTick.start();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 gap = sinceLastTick.restart();
        qint64& longest = longestGapMs[progress.stage];
        longest = std::max(longest, gap);
    });
    ticker.start(10);

    MixingJob job(JobServices{window, dialog, progress, messages, pump, clock, converter,
                              programFolder(), QString(), 1.0});
    QElapsedTimer total;
    total.start();
    const JobOutcome outcome = job.run();
    const double seconds = static_cast<double>(total.elapsed()) / 1000.0;
    std::printf("job: %s in %.2f s (with its 1 s pause)\n",
                outcome == JobOutcome::Done ? "done" : "FAILED", seconds);
    for (auto it = longestGapMs.cbegin(); it != longestGapMs.cend(); ++it) {
        if (it.key().isEmpty()) continue;
        std::printf("longest gap between timer events while \"%s\": %lld ms\n",
                    it.key().toLocal8Bit().constData(), static_cast<long long>(it.value()));
    }
    return outcome == JobOutcome::Done ? 0 : 1;
}
