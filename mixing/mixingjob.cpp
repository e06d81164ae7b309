/*
 * Runs one mix from the window's two input paths to a saved MP3. It checks both inputs and asks
 * the save dialog for an output path. It then decodes both inputs to WAV files in a private
 * temporary folder, matches their formats, merges them, and encodes the result into the chosen
 * path. Each step runs through ErrorReport under a step number, and any refusal, failure or
 * cancellation ends the run with a JobOutcome. When a second decoding library is given, the second
 * input decodes on a thread of its own while the first decodes. releaseRun is shared by run,
 * abandon, the destructor and Busy. It stops and waits for that thread, then drops the output
 * replacement and the temporary folder.
 */
#include "mixing/mixingjob.h"

#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <vector>

#include "app/base/errorreport.h"
#include "app/base/filedialog.h"
#include "app/base/programfolder.h"
#include "mixing/formatmatch.h"
#include "mixing/modwave.h"

namespace duetwave {

namespace {

// Messages kept for later, from a decode on another thread.
struct HeldMessages final : MessageSink {
    // Each message is captured by value in a closure. showNow replays them in their original
    // order.
    void showMessage(const QString& text, MessageStyle style, const QString& caption) override {
        held.push_back([=](MessageSink& sink) { sink.showMessage(text, style, caption); });
    }
    void showFailure(const FailureReport& report) override {
        held.push_back([=](MessageSink& sink) { sink.showFailure(report); });
    }
    void showNow(MessageSink& sink) const {
        for (const auto& message : held) message(sink);
    }
    std::vector<std::function<void(MessageSink&)>> held;
};

}  // namespace

// Handed back through the future: the decode's return value, any exception it threw, and its held
// messages.
struct AsideDecode {
    bool decoded = false;
    std::exception_ptr failure;
    HeldMessages messages;
};

namespace {

// Uses NoEventPump because this thread has no window. Exceptions are caught into the result, so
// they reach the job's thread together with the held messages.
std::unique_ptr<AsideDecode> decodeAside(AudioLibrary& library, FileLayer& files,
                                         const QString& inputPath, const QString& wavePath,
                                         const CancelToken& cancel) {
    auto result = std::make_unique<AsideDecode>();
    NoEventPump noWindow;
    WaveConverter converter(library, result->messages, noWindow, files);
    try {
        result->decoded = converter.ConvertMp3ToWave(inputPath, wavePath, &cancel);
    } catch (...) {
        result->failure = std::current_exception();
    }
    return result;
}

// The bar's text while an input decodes: "Converting Song One.mp3 Step 1".
QString convertingText(const QString& inputPath, int step) {
    return QStringLiteral("Converting ") + GetFileName(inputPath) +
           QStringLiteral(" Step %1").arg(step);
}

}  // namespace

// From the hourglass on, every way out of a run passes here: what the run
// holds is stopped and removed, and the window returns to rest.
class MixingJob::Busy {
  public:
    explicit Busy(MixingJob& job) : job_(job) {}
    ~Busy() { returnToRest(); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

    // atRest_ makes this run once, so the explicit call at the end of runSteps and the destructor
    // do not repeat it. releaseRun comes first, so the thread and the files are released before
    // the pointer and the bar are reset.
    void returnToRest() {
        if (atRest_) return;
        atRest_ = true;
        job_.releaseRun();
        ErrorReport report(job_.s_.messages, job_.s_.location);
        report.run(178, [&] { job_.s_.window.setMousePointer(kPointerDefault); });
        report.run(180, [&] { job_.s_.progress.setValue(0); });
        report.run(182, [&] { job_.s_.progress.setText(QString::fromLatin1(kProgressRestText)); });
    }

  private:
    MixingJob& job_;
    bool atRest_ = false;
};

// A start failure gets the installation hint. Otherwise the crash or the exit code is followed by
// the last line of the error tail. For example, "warning\nbad input\n" trims to "warning\nbad
// input", whose last section is "bad input".
QString encoderFailureMessage(const ShellResult& result) {
    if (result.status == ShellResult::Status::StartFailed) {
        return QStringLiteral(
            "The MP3 encoder (lame) was not found. Please install it (for example with "
            "\"sudo apt install lame\") and start the mix again.");
    }
    QString text =
        result.status == ShellResult::Status::Crashed
            ? QStringLiteral("The MP3 encoder failed: it stopped unexpectedly.")
            : QStringLiteral("The MP3 encoder failed with exit code %1.").arg(result.exitCode);
    const QString lastLine = result.errorTail.trimmed().section(QLatin1Char('\n'), -1).trimmed();
    if (!lastLine.isEmpty()) {
        text += QStringLiteral("\r\n") + lastLine;
    }
    return text + QStringLiteral("\r\rThe new MP3 file was not saved.");
}

MixingJob::MixingJob(JobServices services) : s_(std::move(services)) {}

MixingJob::~MixingJob() {
    releaseRun();
}

// A call made while a run is going is refused. releaseRun runs before cancel_ is reset, so the
// aside thread still sees the request it gets.
JobOutcome MixingJob::run() {
    if (running_) {
        return JobOutcome::Refused;
    }
    running_ = true;
    const JobOutcome outcome = runSteps();
    releaseRun();
    cancel_.reset();
    running_ = false;
    return outcome;
}

// cancel() ends a running encoder at once. runSteps sees stopped() at its next check and returns
// Abandoned.
void MixingJob::abandon() {
    if (!running_) {
        return;
    }
    cancel_.cancel();  // ends the encoder's process if one runs
    releaseRun();
}

// request() asks the aside decode to stop, and wait() blocks until it ends. This keeps the thread
// from writing into the temporary folder after work_ removes it.
void MixingJob::releaseRun() {
    if (second_.valid()) {
        cancel_.request();
        second_.wait();
        second_ = {};
    }
    output_.reset();
    work_.reset();
}

// An empty path is not refused here. The final return covers values outside the enum.
QString MixingJob::outputRefusal(const QString& outputPath) {
    if (outputPath.isEmpty()) return {};
    // A failed encoding would destroy the input it was told to overwrite.
    if (isOneOf(s_.files, outputPath, {s_.window.firstInputPath(), s_.window.secondInputPath()})) {
        return QStringLiteral(
            "The new MP3 file cannot replace one of the two files being mixed. Please choose "
            "another name for it.");
    }
    const ReplacementPlan plan = s_.files.planReplacement(outputPath);
    switch (plan.problem) {
        case ReplacementPlan::Problem::None:
            return {};
        case ReplacementPlan::Problem::IsFolder:
            return QStringLiteral("%1 is a folder. Please choose a file name for the new MP3 file.")
                .arg(outputPath);
        case ReplacementPlan::Problem::NoFolder:
            return QStringLiteral(
                       "The folder %1 does not exist. Please choose another place to save the "
                       "new MP3 file.")
                .arg(plan.problemPath);
        case ReplacementPlan::Problem::FolderNotWritable:
            return QStringLiteral(
                       "The new MP3 file cannot be saved in %1: you may not write there. Please "
                       "choose another place to save it.")
                .arg(plan.problemPath);
        case ReplacementPlan::Problem::FileNotWritable:
            return QStringLiteral(
                       "The new MP3 file cannot replace %1: you may not write to it. Please "
                       "choose another name or place for it.")
                .arg(plan.problemPath);
        case ReplacementPlan::Problem::NoRoomToKeepOld:
            return QStringLiteral(
                       "The new MP3 file cannot replace %1: there is no room in %2 to keep the "
                       "older file safe until the new one is complete. Please free some space "
                       "there, or choose another name or place for the new MP3 file.")
                .arg(plan.targetPath, plan.problemPath);
    }
    return {};
}

JobOutcome MixingJob::runSteps() {
    ErrorReport report(s_.messages, s_.location);
    auto warn = [&](const QString& text) {
        s_.messages.showMessage(text, MessageStyle::Exclamation);
    };
    const auto stopped = [&] { return cancel_.cancelled(); };
    // A stage begins: its text on the bar (and the observer told), set at
    // textLine, then one yield at yieldLine; false when the job was stopped.
    using Stage = StageObserver::Stage;
    const auto setStage = [&](const QString& text, Stage stage, const QString& inputPath) {
        s_.progress.setText(text);
        if (s_.observer != nullptr) s_.observer->stageBegins(stage, inputPath);
    };
    const auto showStage = [&](int textLine, const std::function<void()>& setIt, int yieldLine) {
        report.run(textLine, setIt);
        report.run(yieldLine, [&] { s_.pump.yieldOnce(); });
        return !stopped();
    };
    // After a stage: stopped, failed, or on to the next.
    const auto endedAfter = [&](bool succeeded) -> std::optional<JobOutcome> {
        if (stopped()) return JobOutcome::Abandoned;
        if (!succeeded) return JobOutcome::Failed;
        return std::nullopt;
    };
    // The input is read as its field holds it at that step.
    const auto decoding = [&](const QString& inputPath, int step) {
        setStage(convertingText(inputPath, step), Stage::Decoding, inputPath);
    };

    // Each of these four checks refuses the run before the save dialog is shown.
    if (report.condition(100, [&] { return s_.window.firstInputPath().isEmpty(); })) {
        report.run(102, [&] { warn(QStringLiteral("You forgot to input first mp3 file.")); });
        return JobOutcome::Refused;
    }
    if (report.condition(104, [&] { return s_.window.secondInputPath().isEmpty(); })) {
        report.run(106, [&] { warn(QStringLiteral("You forgot to input second mp3 file.")); });
        return JobOutcome::Refused;
    }
    if (report.condition(108, [&] { return !passesPresenceTest(s_.window.firstInputPath()); })) {
        report.run(110, [&] { warn(QStringLiteral("First mp3 file not found.")); });
        return JobOutcome::Refused;
    }
    if (report.condition(112, [&] { return !passesPresenceTest(s_.window.secondInputPath()); })) {
        report.run(114, [&] { warn(QStringLiteral("Second mp3 file not found.")); });
        return JobOutcome::Refused;
    }

    report.run(116, [&] { s_.dialog.setFileName(QString()); });
    report.run(118,
               [&] { s_.dialog.setDialogTitle(QStringLiteral("Create New MP3 and Save As..")); });
    report.run(120, [&] { s_.dialog.setFilter(QString::fromLatin1(kMp3Filter)); });
    report.run(122, [&] { s_.dialog.showSave(); });
    // The output path is read once, here; a failed read goes on as though a
    // name had been chosen, and the encoding then reports it.
    QString chosen;
    bool cancelled = false;
    report.run(124, [&] {
        chosen = s_.dialog.fileName();
        cancelled = chosen.isEmpty();
    });
    if (cancelled) {
        return JobOutcome::Cancelled;
    }
    // A place the encoder cannot write to is better told now than after decoding.
    if (const QString refusal = outputRefusal(chosen); !refusal.isEmpty()) {
        warn(refusal);
        return JobOutcome::Refused;
    }

    // From here on, every return passes through Busy's destructor, which releases the run and
    // returns the window to rest.
    Busy busy(*this);
    report.run(126, [&] { s_.window.setMousePointer(kPointerHourglass); });
    report.run(128, [&] { s_.progress.setValue(0); });
    report.run(130, [&] { outputPath_ = chosen; });

    // The intermediate files live in a folder of this job's own.
    const QString base = s_.temporaryBase.isEmpty() ? QDir::tempPath() : s_.temporaryBase;
    // QTemporaryDir fills the Xs with unique characters, and it removes the folder when work_ is
    // reset.
    work_ = std::make_unique<QTemporaryDir>(base + QStringLiteral("/duetwave-XXXXXX"));
    if (!work_->isValid()) {
        report.report(130, QStringLiteral("A temporary folder could not be created in %1: %2")
                               .arg(base, work_->errorString()));
        return JobOutcome::Failed;
    }
    workFolder_ = work_->path();
    const QString temp1 = inFolder(workFolder_, QStringLiteral("temp1.wav"));
    const QString temp2 = inFolder(workFolder_, QStringLiteral("temp2.wav"));
    const QString result = inFolder(workFolder_, QStringLiteral("result.wav"));

    if (!showStage(
            132, [&] { decoding(s_.window.firstInputPath(), 1); }, 134)) {
        return JobOutcome::Abandoned;
    }
    report.run(136, [&] { s_.progress.setValue(100); });
    // With a second decoding layer the second input decodes on a thread of its
    // own while the first decodes here; its messages wait until step 146.
    if (s_.secondLibrary != nullptr) {
        // The second input path is read once, here. cancel_ is passed by reference so the thread
        // sees later requests.
        second_ =
            std::async(std::launch::async, decodeAside, std::ref(*s_.secondLibrary),
                       std::ref(s_.files), s_.window.secondInputPath(), temp2, std::cref(cancel_));
    }

    bool decoded = false;
    report.run(138, [&] {
        // decoded stays false if the step does not complete, so endedAfter gives Failed, or
        // Abandoned when stopped.
        decoded = s_.converter.ConvertMp3ToWave(s_.window.firstInputPath(), temp1, &cancel_);
    });
    if (const auto end = endedAfter(decoded)) return *end;

    if (!showStage(
            140, [&] { decoding(s_.window.secondInputPath(), 2); }, 142)) {
        return JobOutcome::Abandoned;
    }
    report.run(144, [&] { s_.progress.setValue(100); });
    decoded = false;
    report.run(146, [&] {
        // Without an aside thread, the second input decodes here instead. Otherwise get() blocks
        // until the thread ends. Its held messages are shown before its exception is rethrown,
        // keeping their order.
        if (!second_.valid()) {
            decoded = s_.converter.ConvertMp3ToWave(s_.window.secondInputPath(), temp2, &cancel_);
            return;
        }
        const std::unique_ptr<AsideDecode> aside = second_.get();
        aside->messages.showNow(s_.messages);
        if (aside->failure) std::rethrow_exception(aside->failure);
        decoded = aside->decoded;
    });
    if (const auto end = endedAfter(decoded)) return *end;

    report.run(148, [&] { s_.progress.setValue(0); });
    if (!showStage(
            150, [&] { setStage(QStringLiteral("Merging.. Step 1"), Stage::Mixing, {}); }, 152)) {
        return JobOutcome::Abandoned;
    }
    bool merged = false;
    report.run(154, [&] {
        // The result of matchWaveFormats is not used. Cancellation is checked afterwards, because
        // a cancelled conversion and an untouched pair both return false.
        matchWaveFormats(temp1, temp2, MatchContext{s_.files, s_.pump, &cancel_});
        if (stopped()) return;
        merged =
            modWave::MergeWave(temp1, temp2, result, s_.progress, s_.messages, s_.files, &cancel_);
    });
    if (const auto end = endedAfter(merged)) return *end;
    report.run(156, [&] { s_.progress.setMember2(100); });
    if (!showStage(
            158, [&] { setStage(QStringLiteral("Merging.. Step 2"), Stage::Encoding, {}); }, 160)) {
        return JobOutcome::Abandoned;
    }

    // The encoder writes beside the output; the mix takes the output's name
    // only once the encoder has succeeded.
    ShellResult encoded;
    // This value is only read once report.run has said that step 162 ran.
    encoded.status = ShellResult::Status::StartFailed;
    const bool encoderRan = report.run(162, [&] {
        // output_ is kept as a member, so releaseRun can drop the replacement if the run is
        // abandoned or fails.
        output_ = s_.files.replace(outputPath_, FileLayer::Writer::AnotherProgram);
        EncoderProgress progress;
        if (s_.observer != nullptr) {
            // The lambda goes through this, so it uses the observer as it stands when the encoder
            // reports progress.
            progress = [this](std::int64_t done, std::int64_t total) {
                s_.observer->encoderProgress(done, total);
            };
        }
        encoded = EncodeInto(*output_, result, s_.programFolder, s_.pump, &cancel_, progress);
    });
    // A mix already in its place is done, even if a stop came as it finished.
    if (!encoderRan) return stopped() ? JobOutcome::Abandoned : JobOutcome::Failed;
    // Stopping is checked first, so a cancelled encoder shows no failure message.
    if (!encoded.succeeded()) {
        if (stopped()) return JobOutcome::Abandoned;
        warn(encoderFailureMessage(encoded));
        return JobOutcome::Failed;
    }

    report.run(164, [&] { Pause(s_.settleSeconds, s_.clock, s_.pump); });
    if (report.condition(166, [&] { return passesPresenceTest(temp1); })) {
        report.run(168, [&] { DeleteFileQuietly(s_.files, temp1); });
    }
    if (report.condition(170, [&] { return passesPresenceTest(temp2); })) {
        report.run(172, [&] { DeleteFileQuietly(s_.files, temp2); });
    }
    if (report.condition(174, [&] { return passesPresenceTest(result); })) {
        report.run(176, [&] { DeleteFileQuietly(s_.files, result); });
    }
    // The window is back at rest before "Done." appears, and Busy's destructor then does nothing.
    busy.returnToRest();
    report.run(184, [&] { s_.messages.showMessage(QStringLiteral("Done."), MessageStyle::Plain); });
    return JobOutcome::Done;
}

}  // namespace duetwave
