// duetwave-mix: the mix from the command line, for scripts and batch use, as
// one stream from the two inputs into the encoder; and each stage of the
// window's job on its own, through WAV files.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>

#include "cli/commandline.h"
#include "cli/interrupt.h"
#include "cli/progressline.h"
#include "cli/terminalfiles.h"
#include "cli/terminalsystem.h"
#include "cli/words.h"
#include "core/decode/bass.h"
#include "core/decode/decodestage.h"
#include "core/decode/mp3towave.h"
#include "core/decoders/decoder.h"
#include "core/encode/encodestage.h"
#include "core/files/outputcheck.h"
#include "core/floor/errorreport.h"
#include "core/floor/programfolder.h"
#include "core/match/formatmatch.h"
#include "core/match/matchstage.h"
#include "core/mix/mixstage.h"
#include "core/stream/streamedmix.h"

using namespace duetwave;
using terminal::Options;

namespace {

// Exit statuses as the help text lists them; a signal adds 128 in Session::finish.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A whole number of 1 or more from the environment; 0 when it is not set.
int environmentNumber(const char* name) {
    // An unset or non-numeric variable fails through ok; it, and any value of zero or below, gives
    // 0, which callers treat as not set.
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : 0;
}

// The tests and the benchmark shorten the segments so that short mixes cross
// several joins, or ask for more agreeing frames than come, to force the
// earlier encoder on; DUETWAVE_TEST_SEGMENT_REPORT prints how the segments
// came together.
SegmentTuning tuningForTests() {
    SegmentTuning tuning;
    // Each tuning value is overridden only when its variable holds a positive number; otherwise
    // SegmentTuning's own values stay.
    if (const int frames = environmentNumber("DUETWAVE_TEST_SEGMENT_FRAMES")) {
        tuning.limits.shortestFrames = frames;
    }
    if (const int frames = environmentNumber("DUETWAVE_TEST_AGREEING_FRAMES")) {
        tuning.agreeingFrames = frames;
    }
    if (const int frames = environmentNumber("DUETWAVE_TEST_OVERLAP_FRAMES")) {
        tuning.overlapFrames = frames;
    }
    return tuning;
}

void reportSegments(const SegmentedOutcome& outcome) {
    // Prints nothing unless the variable is set, whatever its value.
    if (!qEnvironmentVariableIsSet("DUETWAVE_TEST_SEGMENT_REPORT")) return;
    QStringList cuts;
    for (const std::int64_t frames : outcome.cutsAfterStart) cuts << QString::number(frames);
    // The count is shown as at least 1, so a zero in the outcome still reads as one segment.
    std::fprintf(
        stderr, "duetwave-mix: segments %d, joined %s frames after their starts, fallbacks %d\n",
        std::max(1, outcome.segments), qPrintable(cuts.join(QLatin1Char(' '))), outcome.fallbacks);
}

void printUsage() {
    // The list of readable formats is wrapped to the help's width before it fills the %s of the
    // usage text.
    const QByteArray inputs =
        terminal::wrapped(QStringLiteral("Inputs: %1.").arg(QLatin1String(decoding::kFormatsRead)),
                          terminal::kHelpColumns)
            .toLocal8Bit();
    std::printf(
        "Usage: duetwave-mix [OPTIONS] FIRST SECOND OUTPUT.mp3\n"
        "       duetwave-mix [OPTIONS] decode INPUT OUTPUT.wav\n"
        "       duetwave-mix [OPTIONS] merge FIRST.wav SECOND.wav OUTPUT.wav\n"
        "       duetwave-mix [OPTIONS] encode INPUT.wav OUTPUT.mp3\n"
        "\n"
        "Mixes two audio files into one new MP3 file: both are decoded, mixed sample by\n"
        "sample at half volume each, and encoded with 'lame -h', as one stream with no\n"
        "file in between. The commands decode, merge and encode run one stage each,\n"
        "through WAV files, as the window does.\n"
        "\n"
        "%s\n"
        "\n"
        "An input of '-' (or a pipe) is read from standard input; an OUTPUT.mp3 of '-'\n"
        "is written to standard output. An existing OUTPUT is replaced only once the\n"
        "new one is complete.\n"
        "\n"
        "Options:\n"
        "  -j, --jobs N   encode the mix with up to N encoders at once, one for each\n"
        "                 segment of it (default: as many as there are cores to run\n"
        "                 on); the MP3 is the same, byte for byte, for any N; an\n"
        "                 OUTPUT that is '-', a pipe or a device gets one encoder\n"
        "  -q, --quiet    show no progress line\n"
        "  -h, --help     show this help and exit\n"
        "  --version      show the version and exit\n"
        "  --             end of options (for file names that begin with '-')\n"
        "\n"
        "Options of the mix (without them it is the window's, byte for byte):\n"
        "  --first-gain DB, --second-gain DB\n"
        "                 each input's level in dB against the window's mix: 0 is\n"
        "                 half volume, -6 about a quarter, +6 about full volume\n"
        "                 (-96 to +24; '-12', '-12dB' and '+3.5 dB' alike); what\n"
        "                 passes the 16-bit limits is held there, and told\n"
        "  --delay SECONDS\n"
        "                 start the second input this much later, silence before\n"
        "                 it; a negative value starts the first later instead\n"
        "  --length longest|shortest|first\n"
        "                 end the mix with the longer input (the default), the\n"
        "                 shorter, or the first\n"
        "  -b, --bitrate KBPS\n"
        "                 a constant bit rate: 32, 40, 48, 56, 64, 80, 96, 112,\n"
        "                 128, 160, 192, 224, 256 or 320 kbit/s (lame's -b; at\n"
        "                 24 kHz and below MP3 carries 160 at most)\n"
        "  -V, --vbr Q    a variable bit rate of quality 0 (best) to 9 (smallest)\n"
        "                 (lame's -V); -b and -V exclude each other. Either runs\n"
        "                 on one encoder, whatever -j says; without them lame\n"
        "                 -h chooses, 128 kbit/s at 32 to 48 kHz\n"
        "\n"
        "For example, the backing 6 dB quieter and the voice in after a 4.5-second\n"
        "intro, at 192 kbit/s (sox -m -v 0.5 voice.mp3 -v 0.25 backing.mp3 levels\n"
        "them alike; in ffmpeg's terms, amix weights and an adelay on the voice):\n"
        "  duetwave-mix --second-gain -6 --delay -4.5 -b 192 voice.mp3 backing.mp3 \\\n"
        "      mix.mp3\n"
        "\n"
        "The commands take no option of the mix, but 'encode' takes -b or -V.\n"
        "\n"
        "Messages go to standard error; a progress line is shown when it is a terminal.\n"
        "Exit status: 0 when the output was written, 1 when it was not, 2 for a usage\n"
        "error, 130 when interrupted by Ctrl+C, 143 when ended by SIGTERM.\n",
        inputs.constData());
}

int usageError(const QString& what) {
    // Every usage error ends with the pointer to --help and gives status 2.
    terminal::printError(what + QStringLiteral("; see 'duetwave-mix --help'."));
    return kExitUsage;
}

// Relative paths become absolute, so one that begins with a dash is never
// taken for an option by the encoder; "-" stays standard input or output.
QString absolute(const QString& path) {
    // Empty text and standard-stream names pass through unchanged; anything else is resolved
    // against the current folder.
    if (path.isEmpty() || terminal::isStandardStream(path)) return path;
    return QFileInfo(path).absoluteFilePath();
}

// What every command runs with: the terminal, its files, and the token that
// Ctrl+C marks.
struct Session {
    // clock is declared before progress, and cancel before files and interruptible, so each member
    // is built before another takes it.
    explicit Session(bool showProgress)
        : progress(showProgress, clock), files(&cancel), interruptible(cancel) {}

    // Why an output cannot be written, in a terminal's words; empty when it can.
    QString refusal(const QString& outputPath, const QStringList& inputPaths) {
        // The wording for each reason outputRefusal may give. It is static, so it is built once
        // and shared by every Session.
        static constexpr RefusalWords kTerminalWords{
            .isAnInput = "%1: is one of the inputs; choose another name for the output.",
            .isFolder = "%1: is a folder; name a file for the output.",
            .noFolder = "%1: no such folder; choose another place for the output.",
            .folderNotWritable =
                "%1: you may not write there; choose another place for the "
                "output.",
            .fileNotWritable =
                "%1: you may not write to it; choose another name or place for "
                "the output.",
            .readOnly = "%1: is on a read-only file system; choose another place for the output.",
            .noRoom =
                "%1: no room in %2 to keep the older file safe until the new one is "
                "complete; free some space there, or choose another name or place for the "
                "output.",
        };
        return outputRefusal(files, outputPath, inputPaths, kTerminalWords);
    }

    // The status of a command that ran a stage, its failure told.
    int finish(const StageResult& result) {
        progress.erase();
        // A stopped stage exits with 128 plus the caught signal, so Ctrl+C (signal 2) gives 130
        // and SIGTERM (15) gives 143; with no signal recorded it is a plain failure.
        if (result.stopped()) {
            const int signal = terminal::caughtSignal();
            return signal != 0 ? 128 + signal : kExitFailure;
        }
        if (result.done()) return kExitSuccess;
        terminal::printError(terminal::plainFailure(result.failure));
        return kExitFailure;
    }

    int refuse(const QString& text) {
        terminal::printError(text);
        return kExitFailure;
    }

    // Each call builds a fresh context over the session's own files, pump, cancel token and
    // progress, so every stage of a command shares them.
    StageContext stages() { return StageContext{files, pump, programFolder(), &cancel, &progress}; }

    SteadyClock clock;
    terminal::Progress progress;
    NoEventPump pump;
    CancelToken cancel;
    terminal::Files files;
    terminal::InterruptTarget interruptible;
};

// The window's decoding layer, for the commands that write WAV files.
struct DecodingLayer {
    // The library is started at 44100 Hz here and freed in the destructor, so anything using it
    // must be destroyed before the layer.
    explicit DecodingLayer(FileLayer& files) : library(makeDecodingLayer(files)) {
        library->BASS_Init(0, 44100, 0, nullptr, nullptr);
    }
    ~DecodingLayer() { library->BASS_Free(); }
    // Copying is barred so that BASS_Free runs once for the one library.
    DecodingLayer(const DecodingLayer&) = delete;
    DecodingLayer& operator=(const DecodingLayer&) = delete;
    std::unique_ptr<AudioLibrary> library;
};

QString notToStandardOutput(const char* command) {
    return QStringLiteral(
               "standard output: '%1' writes a file; name one (the mix itself, "
               "'duetwave-mix FIRST SECOND -', writes to standard output).")
        .arg(QString::fromLatin1(command));
}

// Standard input can be read once, so it is one input at most.
bool standardInputTwice(const QString& first, const QString& second) {
    // True only when both inputs name a standard stream; a single piped input is allowed.
    return terminal::isStandardStream(first) && terminal::isStandardStream(second);
}

constexpr char kStandardInputTwice[] =
    "standard input: can be only one of the inputs; pipe the other in from a file or name it.";

void tellSkippedDamage(const QString& path, std::optional<double> atSeconds) {
    // Nothing is said when no damage was skipped.
    if (atSeconds) terminal::printNotice(terminal::skippedDamageNotice(path, *atSeconds));
}

int mixCommand(const QStringList& paths, const Options& options) {
    Session session(options.showProgress);
    // Checked before anything is opened, so no read of standard input begins.
    if (standardInputTwice(paths[0], paths[1])) {
        return session.refuse(QString::fromLatin1(kStandardInputTwice));
    }
    SegmentedOutcome outcome;
    SkippedDamageLog skipped;
    MixClipping clipping;
    // The paths are made absolute before they are compared or handed on; the options the
    // constructor does not take are set field by field below.
    MixRequest request{absolute(paths[0]),
                       absolute(paths[1]),
                       absolute(paths[2]),
                       options.jobs,
                       tuningForTests(),
                       &outcome,
                       &skipped};
    request.levels = options.levels;
    request.secondDelaySeconds = options.secondDelaySeconds;
    request.length = options.length;
    request.clipping = &clipping;
    request.encoder = options.encoder;
    // Refuses an MP3 written to a terminal; a standard output redirected to a file or pipe passes.
    if (terminal::isStandardStream(request.outputPath) && terminal::isTerminal(STDOUT_FILENO)) {
        return session.refuse(QStringLiteral(
            "standard output: is a terminal, which shows no MP3; redirect it to a file or a "
            "pipe."));
    }
    if (!isStreamOutput(request.outputPath)) {
        // The output is checked against both inputs, so the mix is never written over one of its
        // own sources.
        const QString refusal =
            session.refusal(request.outputPath, {request.firstPath, request.secondPath});
        if (!refusal.isEmpty()) return session.refuse(refusal);
    }
    const StageResult result = mixStreamed(request, session.stages());
    // The progress line is erased before the notices so they start on a clean line; notices come
    // only when the mix finished.
    if (result.done()) {
        session.progress.erase();
        tellSkippedDamage(request.firstPath, skipped.firstSkipSeconds(request.firstPath));
        // When both inputs are the same file, its notice would repeat, so it is told once.
        if (request.secondPath != request.firstPath) {
            tellSkippedDamage(request.secondPath, skipped.firstSkipSeconds(request.secondPath));
        }
        if (clipping.clippedValues > 0) terminal::printNotice(terminal::clippingNotice(clipping));
        reportSegments(outcome);
    }
    return session.finish(result);
}

int decodeCommand(const QStringList& paths, const Options& options) {
    Session session(options.showProgress);
    // Only a named file can receive the WAV, so '-' as the output is refused before any other
    // check.
    if (terminal::isStandardStream(paths[1])) return session.refuse(notToStandardOutput("decode"));
    const QString output = absolute(paths[1]);
    if (const QString refusal = session.refusal(output, {paths[0]}); !refusal.isEmpty()) {
        return session.refuse(refusal);
    }
    DecodingLayer layer(session.files);
    // The converter is declared after the layer, so it is destroyed first, while the library is
    // still there.
    WaveConverter converter(*layer.library, session.pump, session.files);
    const QString input = absolute(paths[0]);
    const StageResult result = decodeStage(converter, input, output, session.stages());
    if (result.done()) {
        session.progress.erase();
        tellSkippedDamage(input, converter.skippedDamageSeconds());
    }
    return session.finish(result);
}

// Whether two WAV files must be brought to one format before they are mixed.
// Files the format reader does not take are left to the merge, which reads
// any header and words its own failure.
bool formatsDiffer(FileLayer& files, const QString& first, const QString& second) {
    // A RuntimeFailure while reading either header counts as the same format, which leaves the
    // merge to report it.
    try {
        return readWaveFormat(first, files) != readWaveFormat(second, files);
    } catch (const RuntimeFailure&) {
        return false;
    }
}

void copyFile(FileLayer& files, const QString& fromPath, const QString& toPath) {
    // Copies the whole file, from offset 0 for its full size, into a replacement at toPath and
    // then commits it.
    const auto from = files.openForReading(fromPath);
    const auto to = files.replace(toPath);
    files.copy(*from, 0, to->file(), 0, from->sizeBytes());
    to->commitOverOwnFile();
}

int mergeCommand(const QStringList& paths, const Options& options) {
    Session session(options.showProgress);
    if (standardInputTwice(paths[0], paths[1])) {
        return session.refuse(QString::fromLatin1(kStandardInputTwice));
    }
    // The merge writes a WAV file, so standard output is refused as its output.
    if (terminal::isStandardStream(paths[2])) return session.refuse(notToStandardOutput("merge"));
    const QString output = absolute(paths[2]);
    if (const QString refusal = session.refusal(output, {paths[0], paths[1]}); !refusal.isEmpty()) {
        return session.refuse(refusal);
    }
    QString first = absolute(paths[0]);
    QString second = absolute(paths[1]);
    // The window brings its two decoded files to one format before it mixes
    // them; the merge mixes values as they are. The inputs here are the
    // user's own, so copies in a private folder are brought to it.
    std::optional<QTemporaryDir> work;
    // Copies are made only when the formats differ; matching inputs go to the merge untouched.
    if (formatsDiffer(session.files, first, second)) {
        work.emplace(QDir::tempPath() + QStringLiteral("/duetwave-XXXXXX"));
        // An unusable temporary folder throws, and guarded turns that into one line and status 1.
        if (!work->isValid()) {
            throw RuntimeFailure(errnum::kPathFileAccessError, work->errorString(),
                                 QDir::tempPath());
        }
        const QString firstCopy = work->filePath(QStringLiteral("temp1.wav"));
        const QString secondCopy = work->filePath(QStringLiteral("temp2.wav"));
        copyFile(session.files, first, firstCopy);
        copyFile(session.files, second, secondCopy);
        // The match works on the copies, so the user's inputs are left as they were.
        StageResult matched = matchFormatsStage(firstCopy, secondCopy, session.stages());
        // A failure names the input, not its copy.
        if (matched.failure.path == firstCopy) matched.failure.path = paths[0];
        if (matched.failure.path == secondCopy) matched.failure.path = paths[1];
        // A failed match ends here with that result's status; QTemporaryDir removes the copies
        // when work goes out of scope.
        if (!matched.done()) return session.finish(matched);
        // From here on, the merge reads the matched copies instead of the user's files.
        first = firstCopy;
        second = secondCopy;
    }
    // The bar draws on the session's progress line and lives until mixStage returns.
    terminal::MixingBar bar(session.progress);
    return session.finish(mixStage(first, second, output, bar, session.stages()));
}

int encodeCommand(const QStringList& paths, const Options& options) {
    Session session(options.showProgress);
    // The encoder is handed a WAV file's path, so standard input is refused here.
    if (terminal::isStandardStream(paths[0])) {
        return session.refuse(
            QStringLiteral("standard input: 'encode' hands the encoder a WAV file; name one."));
    }
    if (terminal::isStandardStream(paths[1])) return session.refuse(notToStandardOutput("encode"));
    const QString output = absolute(paths[1]);
    if (const QString refusal = session.refusal(output, {paths[0]}); !refusal.isEmpty()) {
        return session.refuse(refusal);
    }
    // encodeStage takes this holder by reference; it starts empty and is not read afterwards here.
    std::unique_ptr<ReplacementFile> pending;
    return session.finish(
        encodeStage(absolute(paths[0]), output, pending, session.stages(), options.encoder));
}

// Runs a command on its files, the last its output; whatever it did not
// foresee still ends in one plain line.
int guarded(int (*command)(const QStringList&, const Options&), QStringList paths,
            const Options& options) {
    // Only the last path may be taken as standard output; asStandardStream is told whether each
    // path is the last.
    for (qsizetype i = 0; i < paths.size(); ++i) {
        paths[i] = terminal::asStandardStream(paths[i], i == paths.size() - 1);
    }
    try {
        return command(paths, options);
    } catch (...) {
        terminal::printError(
            terminal::plainFailure(ErrorReport::describe(std::current_exception())));
        return kExitFailure;
    }
}

// A stage command mixes, if at all, as the window does, and only 'encode'
// runs the encoder: the options of the whole mix are refused there.
QString refusedOption(const QString& command, const Options& options) {
    // Mix options are checked first, so a command given both kinds names the mix option.
    if (!options.mixOptionGiven.isEmpty()) {
        return QStringLiteral(
                   "'%1' takes no %2; it is an option of the whole mix, "
                   "'duetwave-mix FIRST SECOND OUTPUT.mp3'")
            .arg(command, options.mixOptionGiven);
    }
    // encode is the only stage command that accepts -b or -V.
    if (!options.encoderOptionGiven.isEmpty() && command != QLatin1String("encode")) {
        return QStringLiteral("'%1' takes no %2; only the whole mix and 'encode' run the encoder")
            .arg(command, options.encoderOptionGiven);
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("duetwave-mix"));
    // Set up before the command line is read, so that every command runs with them in place.
    terminal::catchInterrupts();
    terminal::prepareStandardStreams();

    // As many encoders as there are cores to run them.
    const terminal::CommandLine line =
        terminal::readCommandLine(QCoreApplication::arguments().mid(1), terminal::coresToRunOn());
    // Help, version and usage errors exit before any operand is looked at; only Run goes on.
    switch (line.action) {
        case terminal::CommandLine::Action::Help:
            printUsage();
            return kExitSuccess;
        case terminal::CommandLine::Action::Version:
            std::printf("duetwave-mix %s\n", DUETWAVE_VERSION);
            return kExitSuccess;
        case terminal::CommandLine::Action::UsageError:
            return usageError(line.usageError);
        case terminal::CommandLine::Action::Run:
            break;
    }
    const QStringList& operands = line.operands;
    const Options& options = line.options;
    // An empty operand, as in duetwave-mix a '' out.mp3, is refused before any command is chosen.
    if (operands.contains(QString())) return usageError(QStringLiteral("an empty name is no file"));

    struct Command {
        const char* name;
        qsizetype operandCount;
        int (*run)(const QStringList&, const Options&);
    };
    // Each stage command with its number of files, not counting the command word itself.
    static const Command commands[] = {
        {"decode", 2, decodeCommand}, {"merge", 3, mergeCommand}, {"encode", 2, encodeCommand}};
    // value(0) gives an empty string when there are no operands, and that matches no command.
    const QString command = operands.value(0);
    for (const Command& c : commands) {
        if (command != QLatin1String(c.name)) continue;
        // The command word counts as an operand, so 'merge a b c' has four operands. A 'decode
        // in.mp3' with one file is refused as "'decode' takes 2 files".
        if (operands.size() != c.operandCount + 1) {
            return usageError(
                QStringLiteral("'%1' takes %2 files").arg(command).arg(c.operandCount));
        }
        if (const QString refusal = refusedOption(command, options); !refusal.isEmpty()) {
            return usageError(refusal);
        }
        // The command word is dropped, so the command sees only its files.
        return guarded(c.run, operands.mid(1), options);
    }
    // A first operand equal to a command word is always taken as that command, so an input named
    // decode needs a path such as ./decode.
    if (operands.size() == 3) return guarded(mixCommand, operands, options);
    return usageError(QStringLiteral("expected FIRST SECOND OUTPUT, or a command"));
}
