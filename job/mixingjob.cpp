#include "job/mixingjob.h"

#include <QDir>
#include <QTemporaryDir>
#include <cerrno>

#include "core/decode/decodestage.h"
#include "core/encode/encodestage.h"
#include "core/files/outputcheck.h"
#include "core/floor/programfolder.h"
#include "core/floor/systemerror.h"
#include "core/match/matchstage.h"
#include "core/mix/mixstage.h"

namespace duetwave {
namespace {

// The bar's text while an input decodes: "Converting Song One.mp3 Step 1".
QString convertingText(const QString& inputPath, int step) {
    return QStringLiteral("Converting ") + GetFileName(inputPath) +
           QStringLiteral(" Step %1").arg(step);
}

// What the user can do about a new MP3 file that could not be written there.
QString whatToDoWhenNotSaved(int systemError) {
    const QString elsewhere = QStringLiteral("Please choose another place to save it.");
    switch (systemError) {
        case ENOSPC:
        case syserr::kQuotaExceeded:
            return QStringLiteral(
                "Please free some space there, or choose another place to save it.");
        case EROFS:
            return QStringLiteral("That disk can only be read. ") + elsewhere;
        case EACCES:
        case EPERM:
            return QStringLiteral("You may not write there. ") + elsewhere;
        default:
            return elsewhere;
    }
}

}  // namespace

// The statements of the procedure, each under its number: a failing one is
// reported and the procedure goes on with the next, as the error report has it.
class MixingJob::Steps {
  public:
    explicit Steps(MixingJob& job) : job_(job), report_(job.s_.messages, job.s_.location) {}

    template <class Statement>
    bool run(int line, Statement&& statement) {
        return report_.run(line, std::forward<Statement>(statement));
    }

    template <class Predicate>
    bool condition(int line, Predicate&& predicate) {
        return report_.condition(line, std::forward<Predicate>(predicate));
    }

    // A warning that ends the job before anything was done; input: the one
    // it is about (1 or 2), 0 for none.
    JobOutcome refuse(int line, const QString& text, int input = 0) {
        job_.refusedInput_ = input;
        run(line, [&] { job_.s_.messages.showMessage(text, MessageStyle::Exclamation); });
        return JobOutcome::Refused;
    }

    // A stage begins: its text on the bar at textLine, then one yield at
    // yieldLine. False when the job was stopped meanwhile.
    template <class Text>
    bool begin(int textLine, Text&& text, int yieldLine) {
        run(textLine, [&] { job_.s_.progress.setText(text()); });
        run(yieldLine, [&] { job_.s_.pump.yieldOnce(); });
        return !job_.cancel_.cancelled();
    }

    // A stage's end: nothing when it is done, else how the job ends, its
    // failure shown as reported at the stage's statement.
    std::optional<JobOutcome> ended(int line, const StageResult& result) {
        if (result.stopped()) return JobOutcome::Abandoned;
        if (result.done()) return std::nullopt;
        job_.showStageFailure(result.failure, line);
        return JobOutcome::Failed;
    }

  private:
    MixingJob& job_;
    ErrorReport report_;
};

// From the hourglass on, every way out of a run passes here: the work folder
// and the unfinished output are removed, and the window returns to rest.
class MixingJob::Busy {
  public:
    explicit Busy(MixingJob& job) : job_(job) {}
    ~Busy() { returnToRest(); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

    void returnToRest() {
        if (atRest_) return;
        atRest_ = true;
        job_.output_.reset();
        job_.work_.reset();
        Steps step(job_);
        step.run(178, [&] { job_.s_.window.setMousePointer(kPointerDefault); });
        step.run(180, [&] { job_.s_.progress.setValue(0); });
        step.run(182, [&] { job_.s_.progress.setText(QString::fromLatin1(kProgressRestText)); });
    }

  private:
    MixingJob& job_;
    bool atRest_ = false;
};

MixingJob::MixingJob(JobServices services) : s_(std::move(services)) {}

MixingJob::~MixingJob() = default;

JobOutcome MixingJob::run() {
    if (running_) {
        return JobOutcome::Refused;
    }
    running_ = true;
    refusedInput_ = 0;
    const JobOutcome outcome = runSteps();
    cancel_.reset();
    running_ = false;
    return outcome;
}

void MixingJob::abandon() {
    if (!running_) {
        return;
    }
    cancel_.cancel();  // ends the encoder's process if one runs
    output_.reset();
    // Where a file in it is still open (Windows) the folder stays, and goes
    // when the run returns.
    if (work_ != nullptr && work_->remove()) work_.reset();
}

QString MixingJob::inWorkFolder(const char* name) const {
    return inFolder(workFolder_, QString::fromLatin1(name));
}

void MixingJob::readSaveChoice(SaveChoice& choice) {
    choice.path = s_.dialog.fileName();
    choice.cancelled = choice.path.isEmpty();
    choice.refusal = outputRefusal(choice.path);
}

StageContext MixingJob::stageContext() {
    return StageContext{s_.files, s_.pump, s_.programFolder, &cancel_, s_.stages};
}

QString MixingJob::outputRefusal(const QString& outputPath) {
    if (outputPath.isEmpty()) return {};
    static constexpr RefusalWords kWindowWords{
        .isAnInput =
            "The new MP3 file cannot replace one of the two files being mixed. Please "
            "choose another name for it.",
        .isFolder = "%1 is a folder. Please choose a file name for the new MP3 file.",
        .noFolder =
            "The folder %1 does not exist. Please choose another place to save the new "
            "MP3 file.",
        .folderNotWritable =
            "The new MP3 file cannot be saved in %1: you may not write there. "
            "Please choose another place to save it.",
        .fileNotWritable =
            "The new MP3 file cannot replace %1: you may not write to it. Please "
            "choose another name or place for it.",
        .readOnly =
            "The new MP3 file cannot be saved at %1: that disk can only be read. Please "
            "choose another place to save it.",
        .noRoom =
            "The new MP3 file cannot replace %1: there is no room in %2 to keep the older "
            "file safe until the new one is complete. Please free some space there, or "
            "choose another name or place for the new MP3 file.",
    };
    return duetwave::outputRefusal(s_.files, outputPath, {first(), second()}, kWindowWords);
}

void MixingJob::showStageFailure(const FailureReport& failure, int line) {
    const auto warn = [this](const QString& text) {
        s_.messages.showMessage(text, MessageStyle::Exclamation);
    };
    switch (failure.kind) {
        case FailureReport::Kind::UnreadableInput:
            warn(QStringLiteral("Can't read the file...") + failure.path);
            return;
        case FailureReport::Kind::InputTooLong: {
            // The matching names the decoded file; the user knows the input.
            QString input = failure.path;
            if (input == temp1()) input = first();
            if (input == temp2()) input = second();
            warn(QStringLiteral("The file is too long to mix: ") + input + QLatin1Char(' ') +
                 failure.reason + QStringLiteral(".\r\rPlease use a shorter file."));
            return;
        }
        case FailureReport::Kind::EncoderFailed:
            warn(failure.description);
            return;
        case FailureReport::Kind::OutputNotWritten:
            warn(QStringLiteral("The new MP3 file could not be saved as %1: %2.\r\r%3")
                     .arg(failure.path, failure.reason, whatToDoWhenNotSaved(failure.systemError)));
            return;
        case FailureReport::Kind::RunTime:
            break;
    }
    FailureReport located = failure;
    if (located.location.isEmpty()) {
        located.location = s_.location;
        located.line = line;
    }
    s_.messages.showFailure(located);
}

void MixingJob::makeWorkFolder() {
    const QString base = s_.temporaryBase.isEmpty() ? QDir::tempPath() : s_.temporaryBase;
    work_ = std::make_unique<QTemporaryDir>(base + QStringLiteral("/duetwave-XXXXXX"));
    if (!work_->isValid()) {
        throw RuntimeFailure(errnum::kPathFileAccessError, work_->errorString(), base);
    }
    workFolder_ = work_->path();
}

JobOutcome MixingJob::runSteps() {
    Steps step(*this);
    if (step.condition(100, [&] { return first().isEmpty(); })) {
        return step.refuse(102, QStringLiteral("You forgot to input first mp3 file."), 1);
    }
    if (step.condition(104, [&] { return second().isEmpty(); })) {
        return step.refuse(106, QStringLiteral("You forgot to input second mp3 file."), 2);
    }
    if (step.condition(108, [&] { return !passesPresenceTest(first()); })) {
        return step.refuse(110, QStringLiteral("First mp3 file not found."), 1);
    }
    if (step.condition(112, [&] { return !passesPresenceTest(second()); })) {
        return step.refuse(114, QStringLiteral("Second mp3 file not found."), 2);
    }
    step.run(116, [&] { s_.dialog.setFileName(QString()); });
    step.run(118,
             [&] { s_.dialog.setDialogTitle(QStringLiteral("Create New MP3 and Save As..")); });
    step.run(120, [&] { s_.dialog.setFilter(QString::fromLatin1(kMp3Filter)); });
    step.run(122, [&] { s_.dialog.showSave(); });
    // The output path is read once, here; a failed read goes on as though a
    // name had been chosen, and the encoding then reports it. A place the
    // encoder cannot write to is better told now than after decoding.
    SaveChoice chosen;
    step.run(124, [&] { readSaveChoice(chosen); });
    if (chosen.cancelled) return JobOutcome::Cancelled;
    if (!chosen.refusal.isEmpty()) return step.refuse(124, chosen.refusal);
    Busy busy(*this);
    step.run(126, [&] { s_.window.setMousePointer(kPointerHourglass); });
    step.run(128, [&] { s_.progress.setValue(0); });
    if (!step.run(130, [&] {
            outputPath_ = chosen.path;
            makeWorkFolder();
        })) {
        return JobOutcome::Failed;
    }
    if (!step.begin(
            132, [&] { return convertingText(first(), 1); }, 134)) {
        return JobOutcome::Abandoned;
    }
    step.run(136, [&] { s_.progress.setValue(100); });
    if (auto end = step.ended(138, decodeStage(s_.converter, first(), temp1(), stageContext()))) {
        return *end;
    }
    if (!step.begin(
            140, [&] { return convertingText(second(), 2); }, 142)) {
        return JobOutcome::Abandoned;
    }
    step.run(144, [&] { s_.progress.setValue(100); });
    if (auto end = step.ended(146, decodeStage(s_.converter, second(), temp2(), stageContext()))) {
        return *end;
    }
    step.run(148, [&] { s_.progress.setValue(0); });
    if (!step.begin(
            150, [] { return QStringLiteral("Merging.. Step 1"); }, 152)) {
        return JobOutcome::Abandoned;
    }
    if (auto end = step.ended(154, matchFormatsStage(temp1(), temp2(), stageContext()))) {
        return *end;
    }
    if (auto end =
            step.ended(154, mixStage(temp1(), temp2(), result(), s_.progress, stageContext()))) {
        return *end;
    }
    step.run(156, [&] { s_.progress.setMember2(100); });
    if (!step.begin(
            158, [] { return QStringLiteral("Merging.. Step 2"); }, 160)) {
        return JobOutcome::Abandoned;
    }
    // The encoder writes beside the output; the mix takes the output's name
    // only once the encoder has succeeded.
    if (auto end = step.ended(162, encodeStage(result(), outputPath_, output_, stageContext()))) {
        return *end;
    }
    step.run(164, [&] { Pause(s_.settleSeconds, s_.clock, s_.pump); });
    if (step.condition(166, [&] { return passesPresenceTest(temp1()); })) {
        step.run(168, [&] { DeleteFileQuietly(s_.files, temp1()); });
    }
    if (step.condition(170, [&] { return passesPresenceTest(temp2()); })) {
        step.run(172, [&] { DeleteFileQuietly(s_.files, temp2()); });
    }
    if (step.condition(174, [&] { return passesPresenceTest(result()); })) {
        step.run(176, [&] { DeleteFileQuietly(s_.files, result()); });
    }
    busy.returnToRest();
    step.run(184, [&] { s_.messages.showMessage(QStringLiteral("Done."), MessageStyle::Plain); });
    return JobOutcome::Done;
}

}  // namespace duetwave
