// Running the external MP3 encoder as a child process and waiting for it while
// the window system goes on handling events.
#include "core/encode/encoder.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <deque>
#include <vector>

#include "core/files/wavelayout.h"
#include "core/floor/failure.h"
#include "core/floor/programfolder.h"

namespace duetwave {
namespace {

constexpr double kPollSeconds = 0.1;
constexpr std::size_t kTailLineCount = 4;
constexpr qsizetype kMaxTailLineBytes = 1000;
// No message of the encoder's own holds so many blanks in a row; the display's
// padding does.
constexpr qsizetype kPaddingSpaces = 16;

#ifdef Q_OS_WIN
const QString kEncoderFileName = QStringLiteral("lame.exe");
#else
const QString kEncoderFileName = QStringLiteral("lame");
#endif

int settledWindowStyle(int windowStyle) {
    return windowStyle < 0 || windowStyle > 6 ? 6 : windowStyle;
}

// The last few lines a program wrote to its error output. lame draws its
// progress display there too, redrawing it in place with bare carriage returns
// and terminal control sequences; such lines say nothing once the program has
// ended and are dropped. Its own complaint may follow the display on the same
// line, after an erase sequence, and is kept.
class ErrorTail {
  public:
    void feed(const QByteArray& bytes) {
        for (const char c : bytes) take(c);
    }

    QString finish() {
        endLine(!pendingCarriageReturn_);
        pendingCarriageReturn_ = false;
        QStringList lines;
        for (const auto& line : lines_) lines << QString::fromLocal8Bit(line).trimmed();
        return lines.join(QLatin1Char('\n'));
    }

  private:
    void take(char c) {
        if (pendingCarriageReturn_) {
            pendingCarriageReturn_ = false;
            if (c == '\n') {
                endLine(true);
                return;
            }
            endLine(false);
        }
        switch (escape_) {
            case Escape::Start:
                escape_ = c == '[' ? Escape::ControlSequence : Escape::None;
                return;
            case Escape::ControlSequence:
                if (c >= '0' && c <= '9') {
                    escapeCount_ = std::min(escapeCount_ * 10 + (c - '0'), 1000);
                } else if (c >= 0x40 && c <= 0x7E) {
                    endControlSequence(c);
                }
                return;
            case Escape::None:
                break;
        }
        switch (c) {
            case '\x1b':
                escape_ = Escape::Start;
                escapeCount_ = 0;
                break;
            case '\r':
                pendingCarriageReturn_ = true;
                break;
            case '\n':
                endLine(true);
                break;
            default:
                if (current_.size() < kMaxTailLineBytes) current_.append(c);
        }
    }

    // Erasing the line discards what the display drew on it; moving the cursor
    // up means the next lines written are the display drawn again.
    void endControlSequence(char finalByte) {
        escape_ = Escape::None;
        if (finalByte == 'K' || finalByte == 'J') current_.clear();
        if (finalByte == 'A') linesToRedraw_ += std::max(escapeCount_, 1);
    }

    void endLine(bool atNewline) {
        if (atNewline && linesToRedraw_ > 0) {
            --linesToRedraw_;
        } else if (const QByteArray said = afterPadding(current_);
                   atNewline && !said.trimmed().isEmpty()) {
            lines_.push_back(said);
            if (lines_.size() > kTailLineCount) lines_.pop_front();
        }
        current_.clear();
    }

    // Where the terminal cannot erase a line (TERM unset or "dumb"), the
    // display blanks it out with spaces to its width instead, and what the
    // program says next follows on the same line: only that is kept.
    static QByteArray afterPadding(const QByteArray& line) {
        const qsizetype padding = line.lastIndexOf(QByteArray(kPaddingSpaces, ' '));
        if (padding < 0) return line;
        qsizetype said = padding;
        while (said < line.size() && line[said] == ' ') ++said;
        return line.mid(said);
    }

    enum class Escape { None, Start, ControlSequence };

    std::deque<QByteArray> lines_;
    QByteArray current_;
    int linesToRedraw_ = 0;
    int escapeCount_ = 0;
    bool pendingCarriageReturn_ = false;
    Escape escape_ = Escape::None;
};

// Hands the token a way to end the process for as long as the wait runs.
class CancelRegistration {
  public:
    CancelRegistration(CancelToken* token, std::function<void()> onCancel) : token_(token) {
        if (token_) token_->setOnCancel(std::move(onCancel));
    }
    ~CancelRegistration() {
        if (token_) token_->setOnCancel(nullptr);
    }
    CancelRegistration(const CancelRegistration&) = delete;
    CancelRegistration& operator=(const CancelRegistration&) = delete;

  private:
    CancelToken* token_;
};

int startFailureNumber(const QString& program) {
    const bool named = program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\'));
    const bool present =
        named ? QFileInfo::exists(program) : !QStandardPaths::findExecutable(program).isEmpty();
    return present ? errnum::kPermissionDenied : errnum::kFileNotFound;
}

// A path that begins with a dash would be read as a switch; "./" keeps it the
// same file.
QString asFileArgument(const QString& path) {
    return path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path;
}

}  // namespace

void EncoderProgressReader::feed(const QByteArray& bytes) {
    // A counter is a few dozen bytes; what may begin one is kept for the next piece.
    constexpr qsizetype kKeptBytes = 64;
    static const QRegularExpression counter(QStringLiteral("(\\d+)/(\\d+)\\s+\\(\\s*\\d+%\\)"));
    unread_ += bytes;
    const QString text = QString::fromLatin1(unread_);
    QRegularExpressionMatch last;
    for (auto it = counter.globalMatch(text); it.hasNext();) last = it.next();
    if (last.hasMatch()) {
        const std::int64_t total = last.captured(2).toLongLong();
        if (total > 0 && onFrames_) onFrames_(last.captured(1).toLongLong(), total);
        unread_ = unread_.mid(last.capturedEnd());
    }
    if (unread_.size() > kKeptBytes) unread_ = unread_.right(kKeptBytes);
}

namespace {

// One run of a program: started with its arguments, its error output read as
// it comes, ended and waited for on every way out.
class ChildRun {
  public:
    ChildRun(const QString& program, const QStringList& arguments, CancelToken* cancel,
             const ErrorOutputTap& tap)
        : cancel_(cancel), tap_(tap), registration_(cancel, [this] { end(); }) {
        process_.setProgram(program);
        process_.setArguments(arguments);
    }
    ~ChildRun() {
        if (process_.state() != QProcess::NotRunning) end();
    }
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    QProcess& process() { return process_; }

    // The child's standard output becomes this open descriptor, which the
    // caller keeps open until the child has ended.
    void setOutputDescriptor(int descriptor) { outputDescriptor_ = descriptor; }

    bool start() {
        // The child goes with this process, however this process ends: an
        // encoder left behind would go on writing a file nobody claims.
        process_.setChildProcessModifier([descriptor = outputDescriptor_] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (descriptor >= 0) ::dup2(descriptor, STDOUT_FILENO);
        });
        process_.start();
        return process_.waitForStarted(-1);
    }

    bool stopped() const { return cancel_ != nullptr && cancel_->cancelled(); }

    void readErrorOutput() {
        const QByteArray bytes = process_.readAllStandardError();
        if (bytes.isEmpty()) return;
        tail_.feed(bytes);
        if (tap_) tap_(bytes);
    }

    // Hands bytes to the program's input, waiting while more than a little
    // is unread, so that a slow program holds the writer back and a fast one
    // is never kept waiting. False once the program no longer reads (it
    // ended) or a stop was asked for.
    bool feed(const char* bytes, qsizetype byteCount) {
        constexpr qint64 kMaxPendingBytes = 256 * 1024;
        if (process_.write(bytes, byteCount) != byteCount) return false;
        return writePending(kMaxPendingBytes);
    }

    // The input is complete: all of it handed over, then the end of it.
    bool closeInput() {
        const bool handedOver = writePending(0);
        process_.closeWriteChannel();
        return handedOver;
    }

    // Waits for the end without a window to keep live.
    ShellResult waitWithoutWindow() {
        while (process_.state() != QProcess::NotRunning &&
               !process_.waitForFinished(static_cast<int>(kPollSeconds * 1000))) {
            readErrorOutput();
            if (stopped()) end();
        }
        return result();
    }

    // waitForFinished(0) only looks; the pump does the waiting, so the window
    // keeps handling events while the program works.
    ShellResult wait(EventPump& pump) {
        while (process_.state() != QProcess::NotRunning && !process_.waitForFinished(0)) {
            readErrorOutput();
            pump.waitForEvents(kPollSeconds);
            if (stopped()) end();
        }
        return result();
    }

  private:
    // Qt writes what is buffered only while it waits, so it waits here until
    // no more than maxPendingBytes is left.
    bool writePending(qint64 maxPendingBytes) {
        while (process_.bytesToWrite() > maxPendingBytes) {
            if (stopped() || process_.state() == QProcess::NotRunning) return false;
            process_.waitForBytesWritten(static_cast<int>(kPollSeconds * 1000));
            readErrorOutput();
        }
        return !stopped();
    }

    ShellResult result() {
        readErrorOutput();
        ShellResult result;
        result.errorTail = tail_.finish();
        result.exitCode = process_.exitCode();
        if (stopped()) {
            result.status = ShellResult::Status::Cancelled;
        } else if (process_.exitStatus() == QProcess::CrashExit) {
            result.status = ShellResult::Status::Crashed;
        }
        return result;
    }

    void end() {
        process_.kill();
        process_.waitForFinished(-1);
    }

    QProcess process_;
    int outputDescriptor_ = -1;
    CancelToken* cancel_;
    ErrorOutputTap tap_;
    ErrorTail tail_;
    CancelRegistration registration_;
};

ShellResult startFailure(int number) {
    ShellResult failed;
    failed.status = ShellResult::Status::StartFailed;
    failed.exitCode = errnum::kStartFailureBase + number;
    return failed;
}

}  // namespace

ShellResult ShellAndWait(const QString& program, const QStringList& arguments, EventPump& pump,
                         int windowStyle, CancelToken* cancel, const ErrorOutputTap& tap) {
    // A child started here never gets a window (a windowless parent gives a
    // console program none), so the style has nothing left to choose.
    [[maybe_unused]] const int style = settledWindowStyle(windowStyle);
    if (cancel && cancel->cancelled()) {
        ShellResult result;
        result.status = ShellResult::Status::Cancelled;
        return result;
    }
    ChildRun run(program, arguments, cancel, tap);
    run.process().setStandardInputFile(QProcess::nullDevice());
    run.process().setStandardOutputFile(QProcess::nullDevice());
    if (!run.start()) return startFailure(startFailureNumber(program));
    return run.wait(pump);
}

QString findEncoder(const QString& programFolder) {
    if (!programFolder.isEmpty()) {
        const QFileInfo bundled(inFolder(programFolder, kEncoderFileName));
        if (bundled.isFile() && bundled.isExecutable()) return bundled.absoluteFilePath();
    }
    return QStandardPaths::findExecutable(kEncoderFileName);
}

ShellResult EncodeToMp3(const QString& wavePath, const QString& mp3Path,
                        const QString& programFolder, EventPump& pump, CancelToken* cancel,
                        const EncoderProgress& progress) {
    const QString encoder = findEncoder(programFolder);
    if (encoder.isEmpty()) {
        ShellResult missing;
        missing.status = ShellResult::Status::StartFailed;
        missing.exitCode = errnum::kStartFailureBase + errnum::kFileNotFound;
        return missing;
    }
    EncoderProgressReader counter(progress);
    ErrorOutputTap tap;
    if (progress) tap = [&counter](const QByteArray& bytes) { counter.feed(bytes); };
    return ShellAndWait(encoder,
                        {QStringLiteral("-h"), asFileArgument(wavePath), asFileArgument(mp3Path)},
                        pump, 0, cancel, tap);
}

ShellResult EncodeStream(PcmStream& source, const EncoderOutput& output,
                         const QString& programFolder, CancelToken* cancel,
                         const std::function<void(std::int64_t framesDone)>& progress) {
    const QString encoder = findEncoder(programFolder);
    if (encoder.isEmpty()) return startFailure(errnum::kFileNotFound);
    if (cancel && cancel->cancelled()) {
        ShellResult result;
        result.status = ShellResult::Status::Cancelled;
        return result;
    }
    // The samples come on the encoder's standard input behind a WAV header
    // whose sizes say "unknown", so no length is needed up front; given
    // exactly these samples, lame writes the very frames and tag it writes
    // from the same samples in a file.
    const bool toOwnOutput = output.filePath.isEmpty();
    ChildRun run(encoder,
                 {QStringLiteral("-h"), QStringLiteral("-"),
                  toOwnOutput ? QStringLiteral("-") : asFileArgument(output.filePath)},
                 cancel, {});
    if (!toOwnOutput) {
        run.process().setStandardOutputFile(QProcess::nullDevice());
    } else if (output.streamDescriptor < 0) {
        run.process().setProcessChannelMode(QProcess::ForwardedOutputChannel);
    } else {
        run.process().setStandardOutputFile(QProcess::nullDevice());
        run.setOutputDescriptor(output.streamDescriptor);
    }
    if (!run.start()) return startFailure(startFailureNumber(encoder));

    const PcmFormat format = source.format();
    constexpr int kBitsPerSample = 16;
    const auto header = makeWaveHeader(format.channels, format.sampleRateHz, kBitsPerSample, -1);
    bool encoderReads = run.feed(reinterpret_cast<const char*>(header.data()),
                                 static_cast<qsizetype>(header.size()));
    constexpr std::size_t kBlockFrames = 8192;
    std::vector<std::int16_t> block(kBlockFrames * static_cast<std::size_t>(format.channels));
    std::vector<std::uint8_t> bytes(block.size() * 2);
    std::int64_t framesDone = 0;
    while (encoderReads) {
        const std::size_t frames = source.read(block.data(), kBlockFrames);
        if (frames == 0) break;
        const std::size_t values = frames * static_cast<std::size_t>(format.channels);
        for (std::size_t i = 0; i < values; ++i) putLittleEndian16(bytes.data() + 2 * i, block[i]);
        encoderReads = run.feed(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<qsizetype>(values * 2));
        framesDone += static_cast<std::int64_t>(frames);
        if (progress) progress(framesDone);
    }
    if (encoderReads) encoderReads = run.closeInput();
    ShellResult result = run.waitWithoutWindow();
    // An encoder that stopped reading before the end and still says it
    // succeeded has not encoded all of it.
    if (!encoderReads && result.succeeded()) {
        result.status = ShellResult::Status::Crashed;
    }
    return result;
}

}  // namespace duetwave
