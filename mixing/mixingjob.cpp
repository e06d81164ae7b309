#include "mixing/mixingjob.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <future>
#include <vector>

#include "app/errorreport.h"
#include "app/filedialog.h"
#include "app/programfolder.h"
#include "mixing/formatmatch.h"
#include "mixing/modwave.h"

namespace duetwave {

namespace {

QString outputPlaceProblem(const QString& outputPath) {
    if (outputPath.isEmpty()) return {};
    const QFileInfo output(outputPath);
    if (output.isDir()) {
        return QStringLiteral("%1 is a folder. Please choose a file name for the new MP3 file.")
            .arg(outputPath);
    }
    const QString folder = output.absolutePath();
    if (!QFileInfo(folder).isDir()) {
        return QStringLiteral(
                   "The folder %1 does not exist. Please choose another place to save "
                   "the new MP3 file.")
            .arg(folder);
    }
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0) {
        return QStringLiteral(
                   "The new MP3 file cannot be saved in %1: you may not write there. "
                   "Please choose another place to save it.")
            .arg(folder);
    }
    return {};
}

// Messages kept for later, from a decode on another thread.
struct HeldMessages final : MessageSink {
    struct Held {
        QString text;
        MessageStyle style;
        QString caption;
    };
    void showMessage(const QString& text, MessageStyle style, const QString& caption) override {
        messages.push_back({text, style, caption});
    }
    std::vector<Held> messages;
};

struct SecondDecode {
    bool decoded = false;
    std::exception_ptr failure;
    HeldMessages messages;
};

SecondDecode decodeAside(AudioLibrary& library, const QString& inputPath, const QString& wavePath) {
    SecondDecode result;
    NoEventPump noWindow;
    WaveConverter converter(library, result.messages, noWindow);
    try {
        result.decoded = converter.ConvertMp3ToWave(inputPath, wavePath);
    } catch (...) {
        result.failure = std::current_exception();
    }
    return result;
}

}  // namespace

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

MixingJob::~MixingJob() = default;

JobOutcome MixingJob::run() {
    if (running_) {
        return JobOutcome::Refused;
    }
    running_ = true;
    cancel_ = CancelToken();
    outputStarted_ = false;
    JobOutcome outcome = runSteps();
    work_.reset();
    running_ = false;
    return outcome;
}

void MixingJob::abandon() {
    if (!running_) {
        return;
    }
    cancel_.cancel();  // ends the encoder's process if one runs
    removeUnfinishedOutput();
    work_.reset();
}

MixingJob::FileIdentity MixingJob::identify(const QString& path) {
    FileIdentity id;
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        id.exists = true;
        id.device = status.st_dev;
        id.inode = status.st_ino;
        id.sizeBytes = status.st_size;
        id.modifiedNs =
            static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
    }
    return id;
}

bool MixingJob::outputIsAnInput() {
    const FileIdentity output = identify(outputPath_);
    if (!output.exists) {
        return false;
    }
    for (const QString& input : {s_.window.firstInputPath(), s_.window.secondInputPath()}) {
        const FileIdentity in = identify(input);
        if (in.exists && in.device == output.device && in.inode == output.inode) {
            return true;
        }
    }
    return false;
}

// An encoder that failed or was stopped may have left part of a file behind.
// A file the encoder never touched (it existed before and is unchanged) stays.
void MixingJob::removeUnfinishedOutput() {
    if (outputStarted_ && !(outputBefore_.exists && identify(outputPath_) == outputBefore_)) {
        QFile::remove(outputPath_);
    }
    outputStarted_ = false;
}

void MixingJob::returnToRest(ErrorReport& report) {
    report.run(178, [&] { s_.window.setMousePointer(kPointerDefault); });
    report.run(180, [&] { s_.progress.setValue(0); });
    report.run(182, [&] { s_.progress.setText(QString::fromLatin1(kProgressRestText)); });
}

JobOutcome MixingJob::endEarly(JobOutcome outcome) {
    if (outcome != JobOutcome::Abandoned) {
        removeUnfinishedOutput();
        work_.reset();
        ErrorReport report(s_.messages, QString::fromLatin1(kLocation));
        returnToRest(report);
    }
    return outcome;
}

JobOutcome MixingJob::runSteps() {
    ErrorReport report(s_.messages, QString::fromLatin1(kLocation));
    auto warn = [&](const QString& text) {
        s_.messages.showMessage(text, MessageStyle::Exclamation);
    };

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
    bool cancelled = false;
    report.run(124, [&] { cancelled = s_.dialog.fileName().isEmpty(); });
    if (cancelled) {
        return JobOutcome::Cancelled;
    }

    // A failed encoding would destroy the input it was told to overwrite, so
    // that choice is refused before anything changes.
    outputPath_.clear();
    try {
        outputPath_ = s_.dialog.fileName();
    } catch (...) {
    }
    if (!outputPath_.isEmpty() && outputIsAnInput()) {
        warn(
            QStringLiteral("The new MP3 file cannot replace one of the two files being mixed. "
                           "Please choose another name for it."));
        return JobOutcome::Refused;
    }
    // A place the encoder cannot write to is better told now than after decoding.
    if (const QString complaint = outputPlaceProblem(outputPath_); !complaint.isEmpty()) {
        warn(complaint);
        return JobOutcome::Refused;
    }

    report.run(126, [&] { s_.window.setMousePointer(kPointerHourglass); });
    report.run(128, [&] { s_.progress.setValue(0); });
    report.run(130, [&] { outputPath_ = s_.dialog.fileName(); });

    // The intermediate files live in a folder of this job's own.
    const QString base = s_.temporaryBase.isEmpty() ? QDir::tempPath() : s_.temporaryBase;
    work_ = std::make_unique<QTemporaryDir>(base + QStringLiteral("/duetwave-XXXXXX"));
    if (!work_->isValid()) {
        report.report(130, QStringLiteral("A temporary folder could not be created in %1: %2")
                               .arg(base, work_->errorString()));
        return endEarly(JobOutcome::Failed);
    }
    workFolder_ = work_->path();
    const QString temp1 = inFolder(workFolder_, QStringLiteral("temp1.wav"));
    const QString temp2 = inFolder(workFolder_, QStringLiteral("temp2.wav"));
    const QString result = inFolder(workFolder_, QStringLiteral("result.wav"));

    report.run(132, [&] {
        s_.progress.setText(QStringLiteral("Converting ") +
                            GetFileName(s_.window.firstInputPath()) + QStringLiteral(" Step 1"));
    });
    report.run(134, [&] { s_.pump.yieldOnce(); });
    if (cancel_.cancelled()) return endEarly(JobOutcome::Abandoned);
    report.run(136, [&] { s_.progress.setValue(100); });
    // With a second decoding layer the second input decodes on a thread of its
    // own while the first decodes here; its messages wait until step 146.
    std::future<SecondDecode> second;
    if (s_.secondLibrary != nullptr) {
        second = std::async(std::launch::async, decodeAside, std::ref(*s_.secondLibrary),
                            s_.window.secondInputPath(), temp2);
    }
    const auto stopEarly = [&](JobOutcome outcome) {
        if (second.valid()) second.wait();
        return endEarly(outcome);
    };

    bool decoded = false;
    report.run(138,
               [&] { decoded = s_.converter.ConvertMp3ToWave(s_.window.firstInputPath(), temp1); });
    if (cancel_.cancelled()) return stopEarly(JobOutcome::Abandoned);
    if (!decoded) return stopEarly(JobOutcome::Failed);

    report.run(140, [&] {
        s_.progress.setText(QStringLiteral("Converting ") +
                            GetFileName(s_.window.secondInputPath()) + QStringLiteral(" Step 2"));
    });
    report.run(142, [&] { s_.pump.yieldOnce(); });
    if (cancel_.cancelled()) return stopEarly(JobOutcome::Abandoned);
    report.run(144, [&] { s_.progress.setValue(100); });
    decoded = false;
    report.run(146, [&] {
        if (!second.valid()) {
            decoded = s_.converter.ConvertMp3ToWave(s_.window.secondInputPath(), temp2);
            return;
        }
        SecondDecode aside = second.get();
        for (const auto& message : aside.messages.messages) {
            s_.messages.showMessage(message.text, message.style, message.caption);
        }
        if (aside.failure) std::rethrow_exception(aside.failure);
        decoded = aside.decoded;
    });
    if (cancel_.cancelled()) return endEarly(JobOutcome::Abandoned);
    if (!decoded) return endEarly(JobOutcome::Failed);

    report.run(148, [&] { s_.progress.setValue(0); });
    report.run(150, [&] { s_.progress.setText(QStringLiteral("Merging.. Step 1")); });
    report.run(152, [&] { s_.pump.yieldOnce(); });
    if (cancel_.cancelled()) return endEarly(JobOutcome::Abandoned);
    bool merged = false;
    report.run(154, [&] {
        matchWaveFormats(temp1, temp2);
        merged = modWave::MergeWave(temp1, temp2, result, s_.progress, s_.messages);
    });
    if (!merged) return endEarly(JobOutcome::Failed);
    report.run(156, [&] { s_.progress.setMember2(100); });
    report.run(158, [&] { s_.progress.setText(QStringLiteral("Merging.. Step 2")); });
    report.run(160, [&] { s_.pump.yieldOnce(); });
    if (cancel_.cancelled()) return endEarly(JobOutcome::Abandoned);

    outputBefore_ = identify(outputPath_);
    outputStarted_ = true;
    ShellResult encoded;
    encoded.status = ShellResult::Status::StartFailed;
    const bool encoderRan = report.run(162, [&] {
        encoded = EncodeToMp3(result, outputPath_, s_.programFolder, s_.pump, &cancel_);
    });
    if (encoded.status == ShellResult::Status::Cancelled || cancel_.cancelled()) {
        return endEarly(JobOutcome::Abandoned);
    }
    if (!encoderRan) return endEarly(JobOutcome::Failed);
    if (encoded.status != ShellResult::Status::Finished || encoded.exitCode != 0) {
        warn(encoderFailureMessage(encoded));
        return endEarly(JobOutcome::Failed);
    }
    outputStarted_ = false;

    report.run(164, [&] { Pause(s_.settleSeconds, s_.clock, s_.pump); });
    if (cancel_.cancelled()) return endEarly(JobOutcome::Abandoned);
    if (report.condition(166, [&] { return passesPresenceTest(temp1); })) {
        report.run(168, [&] { DeleteFileQuietly(temp1); });
    }
    if (report.condition(170, [&] { return passesPresenceTest(temp2); })) {
        report.run(172, [&] { DeleteFileQuietly(temp2); });
    }
    if (report.condition(174, [&] { return passesPresenceTest(result); })) {
        report.run(176, [&] { DeleteFileQuietly(result); });
    }
    work_.reset();
    returnToRest(report);
    report.run(184, [&] { s_.messages.showMessage(QStringLiteral("Done."), MessageStyle::Plain); });
    return JobOutcome::Done;
}

}  // namespace duetwave
