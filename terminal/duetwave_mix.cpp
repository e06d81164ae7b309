// duetwave-mix: the mixing job from the command line, for scripts and batch
// use, and each of its three stages on its own.
#include <QCoreApplication>
#include <QFileInfo>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "app/base/errorreport.h"
#include "app/base/eventpump.h"
#include "app/base/failure.h"
#include "app/base/filedialog.h"
#include "app/base/programfolder.h"
#include "mixing/bass.h"
#include "mixing/encoder.h"
#include "mixing/filelayer.h"
#include "mixing/headlessjob.h"
#include "mixing/mixingjob.h"
#include "mixing/modwave.h"
#include "mixing/mp3towave.h"
#include "terminal/terminal.h"

using namespace duetwave;

namespace {

// Exit statuses as the help text states them; an interrupted run instead returns 128 plus the
// signal number.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// What a signal handler may touch: the signal caught, and the token of the
// stage that runs, which it marks; the stage stops at its next look.
std::atomic<int> caughtSignal{0};
// The token the handler marks. It is null between stages, when a signal is only recorded in
// caughtSignal.
std::atomic<CancelToken*> interruptTarget{nullptr};
static_assert(std::atomic<int>::is_always_lock_free &&
              std::atomic<CancelToken*>::is_always_lock_free);

// A second signal is not waited on: the program ends as the signal says.
void onSignal(int signalNumber) {
    // The exchange both records this signal and tells whether one came before. On the second, the
    // default action is restored and the signal raised again, so the program ends at once.
    if (caughtSignal.exchange(signalNumber) != 0) {
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return;
    }
    // The handler only marks the token; the stage sees the mark at its next look and unwinds by
    // itself.
    if (CancelToken* target = interruptTarget.load()) target->request();
}

// The status a shell expects of a command ended by a signal: 130 for Ctrl+C,
// 143 for SIGTERM.
int interruptedStatus() {
    return 128 + caughtSignal.load();
}

// Points the signal handler at a stage's token while the stage runs.
class InterruptTarget {
  public:
    // A signal caught before the stage began marks the new token at once, so the stage stops at
    // its first look instead of running to the end.
    explicit InterruptTarget(CancelToken& token) {
        interruptTarget.store(&token);
        if (caughtSignal.load() != 0) token.request();
    }
    // Clearing the pointer keeps the handler from marking a token that has gone; a nested target
    // clears it too, and signals in between are only recorded.
    ~InterruptTarget() { interruptTarget.store(nullptr); }
    InterruptTarget(const InterruptTarget&) = delete;
    InterruptTarget& operator=(const InterruptTarget&) = delete;
};

// Relative paths become absolute, so one that begins with a dash is never
// taken for an option by the encoder.
QString absolute(const QString& path) {
    // An empty path is passed on unchanged rather than resolved.
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

void printUsage(FILE* to) {
    std::fputs(
        "Usage: duetwave-mix [OPTIONS] FIRST.mp3 SECOND.mp3 OUTPUT.mp3\n"
        "       duetwave-mix decode INPUT OUTPUT.wav\n"
        "       duetwave-mix merge FIRST.wav SECOND.wav OUTPUT.wav\n"
        "       duetwave-mix encode INPUT.wav OUTPUT.mp3\n"
        "\n"
        "Mixes two audio files (MP3, or anything else Duetwave can decode) into one new\n"
        "MP3 file: both are decoded, mixed sample by sample at half volume each, and\n"
        "encoded with 'lame -h'. An existing OUTPUT is replaced.\n"
        "\n"
        "The commands decode, merge and encode run one stage of the mix each.\n"
        "\n"
        "Options:\n"
        "  -q, --quiet    show no progress line\n"
        "  -h, --help     show this help and exit\n"
        "  --version      show the version and exit\n"
        "  --             end of options (for file names that begin with '-')\n"
        "\n"
        "Messages go to standard error; a progress line is shown when it is a terminal.\n"
        "An existing OUTPUT is only replaced once the new one is complete.\n"
        "Exit status: 0 when the output was written, 1 when it was not, 2 for a usage\n"
        "error, 130 when interrupted by Ctrl+C, 143 when ended by SIGTERM.\n",
        to);
}

// What every command runs with: the terminal, the files, a decoding layer and
// the token that Ctrl+C marks.
struct Stage {
    // Members are built in their declaration order, not in this list's order. That order puts each
    // member after what it uses: progress after clock, converter after library, messages and
    // files, interruptible after cancel.
    explicit Stage(bool showProgress)
        : progress(showProgress, clock),
          messages([this] { progress.endLine(); }),
          library(makeDecodingLayer(files)),
          converter(*library, messages, pump, files),
          interruptible(cancel) {
        // The decoding layer is initialised before any stage uses it and freed in the destructor,
        // one session per Stage.
        library->BASS_Init(0, 44100, 0, nullptr, nullptr);
    }
    ~Stage() { library->BASS_Free(); }

    // An output that is one of the inputs is refused before anything is written.
    bool refusesOutput(const QString& outputPath, const QStringList& inputPaths) {
        // Only the check is made here. Nothing has been opened or written when it refuses.
        if (!isOneOf(files, outputPath, inputPaths)) return false;
        terminal::printError(QStringLiteral("%1: the output is one of the inputs; choose another "
                                            "name for the output.")
                                 .arg(outputPath));
        return true;
    }

    // A failure outside a numbered step, as the terminal shows any other.
    int failed() {
        // std::current_exception is meaningful only inside a catch block, so this is called only
        // from the handlers below.
        messages.showFailure(
            ErrorReport::describe(std::current_exception(), QStringLiteral("duetwave-mix"), 0));
        return kExitFailure;
    }

    SteadyClock clock;
    terminal::Progress progress;
    terminal::Messages messages;
    QtEventPump pump;
    LocalFiles files;
    std::unique_ptr<AudioLibrary> library;
    WaveConverter converter;
    CancelToken cancel;
    InterruptTarget interruptible;
};

// paths holds FIRST, SECOND and OUTPUT. The window hands the job the two inputs, and the dialog
// answers the save question with OUTPUT made absolute.
int mixCommand(const QStringList& paths, bool showProgress) {
    Stage stage(showProgress);
    FixedPathsWindow window(paths[0], paths[1]);
    AnsweringFileDialog dialog(absolute(paths[2]));
    // Two cores decode the two inputs at once.
    const std::unique_ptr<AudioLibrary> secondLibrary = makeDecodingLayer(stage.files);
    // The second layer is initialised separately, since the job decodes the second input through
    // it.
    secondLibrary->BASS_Init(0, 44100, 0, nullptr, nullptr);
    JobServices services{.window = window,
                         .dialog = dialog,
                         .progress = stage.progress,
                         .messages = stage.messages,
                         .pump = stage.pump,
                         .clock = stage.clock,
                         .converter = stage.converter,
                         .files = stage.files,
                         .location = QStringLiteral("duetwave-mix"),
                         .programFolder = programFolder(),
                         .temporaryBase = QString(),
                         .settleSeconds = 0,
                         .secondLibrary = secondLibrary.get(),
                         .observer = &stage.progress};
    MixingJob job(services);
    // While the job runs, signals mark the job's own token rather than stage.cancel. This target
    // is destroyed before the stage, so the pointer is cleared first.
    const InterruptTarget interruptible(job.cancelToken());
    const JobOutcome outcome = job.run();
    // An abandoned job counts as interrupted, and every outcome other than Done counts as a
    // failure.
    if (outcome == JobOutcome::Abandoned) return interruptedStatus();
    return outcome == JobOutcome::Done ? kExitSuccess : kExitFailure;
}

// Inputs are checked before a Stage is built, so a missing input fails without starting the
// decoding layer.
bool checkInputFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        terminal::printError(QStringLiteral("%1: file not found.").arg(path));
        return false;
    }
    if (!info.isFile()) {
        terminal::printError(QStringLiteral("%1: not a file.").arg(path));
        return false;
    }
    return true;
}

int decodeCommand(const QStringList& paths, bool showProgress) {
    if (!checkInputFile(paths[0])) return kExitFailure;
    Stage stage(showProgress);
    const QString output = absolute(paths[1]);
    if (stage.refusesOutput(output, {paths[0]})) return kExitFailure;
    stage.progress.stageBegins(StageObserver::Stage::Decoding, paths[0]);
    try {
        // A WAV file already in its place is done, even if a stop came as it finished.
        const bool decoded = stage.converter.ConvertMp3ToWave(paths[0], output, &stage.cancel);
        if (decoded) return kExitSuccess;
        // A false result after a stop request counts as an interruption rather than a failure.
        return stage.cancel.cancelled() ? interruptedStatus() : kExitFailure;
    } catch (const RuntimeFailure&) {
        return stage.failed();
    }
}

int mergeCommand(const QStringList& paths, bool showProgress) {
    if (!checkInputFile(paths[0]) || !checkInputFile(paths[1])) return kExitFailure;
    Stage stage(showProgress);
    const QString output = absolute(paths[2]);
    if (stage.refusesOutput(output, {paths[0], paths[1]})) return kExitFailure;
    stage.progress.stageBegins(StageObserver::Stage::Mixing, QString());
    const bool merged = modWave::MergeWave(paths[0], paths[1], output, stage.progress,
                                           stage.messages, stage.files, &stage.cancel);
    if (merged) return kExitSuccess;
    return stage.cancel.cancelled() ? interruptedStatus() : kExitFailure;
}

int encodeCommand(const QStringList& paths, bool showProgress) {
    if (!checkInputFile(paths[0])) return kExitFailure;
    Stage stage(showProgress);
    const QString output = absolute(paths[1]);
    if (stage.refusesOutput(output, {paths[0]})) return kExitFailure;
    stage.progress.stageBegins(StageObserver::Stage::Encoding, QString());
    try {
        // The encoder writes into the replacement handed out by the file layer, not into OUTPUT
        // directly.
        const auto replacement = stage.files.replace(output, FileLayer::Writer::AnotherProgram);
        const ShellResult result =
            EncodeInto(*replacement, absolute(paths[0]), programFolder(), stage.pump, &stage.cancel,
                       [&stage](std::int64_t done, std::int64_t total) {
                           stage.progress.encoderProgress(done, total);
                       });
        // A stop only changes the status when the encoder also failed. An encode that succeeded
        // despite a late stop still exits 0.
        if (stage.cancel.cancelled() && !result.succeeded()) return interruptedStatus();
        if (!result.succeeded()) {
            // printError does not go through Messages, so the progress line is ended here by hand.
            stage.progress.endLine();
            terminal::printError(encoderFailureMessage(result));
            return kExitFailure;
        }
        return kExitSuccess;
    } catch (const RuntimeFailure&) {
        return stage.failed();
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("duetwave-mix"));
    // Handlers are installed before the arguments are parsed, so a signal at any point is caught.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // The first argument is the program's own name.
    QStringList arguments = QCoreApplication::arguments().mid(1);
    QStringList operands;
    bool optionsEnded = false;
    bool showProgress = true;
    for (const QString& argument : arguments) {
        // After "--" every argument is an operand, even "--help" or a name starting with a dash.
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded &&
                   (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            printUsage(stdout);
            return kExitSuccess;
        } else if (!optionsEnded &&
                   (argument == QLatin1String("--quiet") || argument == QLatin1String("-q"))) {
            showProgress = false;
        } else if (!optionsEnded && argument == QLatin1String("--version")) {
            std::printf("duetwave-mix %s\n", DUETWAVE_VERSION);
            return kExitSuccess;
        } else if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            terminal::printError(QStringLiteral("unknown option %1 (see --help).").arg(argument));
            return kExitUsage;
        } else {
            operands << argument;
        }
    }

    // value(0) gives an empty string when there are no operands, which matches no command.
    const QString command = operands.value(0);
    struct Command {
        const char* name;
        int operandCount;
        int (*run)(const QStringList&, bool showProgress);
    };
    static const Command commands[] = {
        {"decode", 2, decodeCommand}, {"merge", 3, mergeCommand}, {"encode", 2, encodeCommand}};
    for (const Command& c : commands) {
        // The name must match and the operand count must be exact. For example, "merge a.wav
        // b.wav" has 3 operands, not the 4 merge needs, so it falls through and is mixed as FIRST
        // "merge", SECOND "a.wav", OUTPUT "b.wav".
        if (command == QLatin1String(c.name) && operands.size() == c.operandCount + 1) {
            return c.run(operands.mid(1), showProgress);
        }
    }
    // Three operands that are not a complete command are taken as a mix.
    if (operands.size() == 3) {
        return mixCommand(operands, showProgress);
    }
    terminal::printError(
        QStringLiteral("expected FIRST SECOND OUTPUT, or a command (see --help)."));
    printUsage(stderr);
    return kExitUsage;
}
