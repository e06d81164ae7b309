#include "core/encode/childprocess.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/floor/descriptors.h"
#include "core/floor/errornumbers.h"
#include "core/floor/failure.h"

namespace duetwave {
namespace {

constexpr double kPollSeconds = 0.1;
// What an own input pipe is asked to hold, and how long its writer waits
// for room at that size: lame -h reads about 8 MB/s of CD audio, so a tick
// takes a tenth of the pipe, and what is left lasts it ten ticks.
constexpr std::int64_t kOwnPipeBytes = 1024 * 1024;
constexpr auto kOwnPipeTick = std::chrono::milliseconds(10);
// The pages a write and what the pipe holds may leave part filled.
constexpr std::int64_t kOwnPipeSlackBytes = 4 * 4096;

int settledWindowStyle(int windowStyle) {
    return windowStyle < 0 || windowStyle > 6 ? 6 : windowStyle;
}

}  // namespace

ShellResult ShellResult::startFailure(int number) {
    ShellResult failed;
    failed.status = Status::StartFailed;
    failed.exitCode = errnum::kStartFailureBase + number;
    return failed;
}

ShellResult ShellResult::cancelled() {
    ShellResult stopped;
    stopped.status = Status::Cancelled;
    return stopped;
}

int startFailureNumber(const QString& program) {
    const bool named = program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\'));
    const bool present =
        named ? QFileInfo::exists(program) : !QStandardPaths::findExecutable(program).isEmpty();
    return present ? errnum::kPermissionDenied : errnum::kFileNotFound;
}

ChildRun::ChildRun(const QString& program, const QStringList& arguments, CancelToken* cancel,
                   const ErrorOutputTap& tap)
    : cancel_(cancel), tap_(tap), unregister_([cancel] {
          if (cancel) cancel->setOnCancel(nullptr);
      }) {
    if (cancel_) cancel_->setOnCancel([this] { end(); });
    process_.setProgram(program);
    process_.setArguments(arguments);
}

ChildRun::~ChildRun() {
    if (process_.state() != QProcess::NotRunning) end();
}

void ChildRun::openOwnPipe() {
    try {
        Pipe pipe = makePipe(process_.program());
        const std::int64_t heldBytes = growPipe(pipe.writeEnd.get(), kOwnPipeBytes);
        if (heldBytes <= 2 * kOwnPipeSlackBytes || pipeBytesQueued(pipe.writeEnd.get()) < 0) return;
        ownPipeBytes_ = heldBytes;
        ownPipeReadEnd_ = std::move(pipe.readEnd);
        ownPipe_ = std::move(pipe.writeEnd);
        inputDescriptor_ = ownPipeReadEnd_.get();
    } catch (const RuntimeFailure&) {
        // No descriptors left for one: Qt's pipe does it.
    }
}

bool ChildRun::start() {
    if (ownPipeWanted_ && inputDescriptor_ < 0) openOwnPipe();
    if (inputDescriptor_ >= 0) process_.setStandardInputFile(QProcess::nullDevice());
    bindChild(process_, outputDescriptor_, inputDescriptor_);
    process_.start();
    const bool started = process_.waitForStarted(-1);
    // The program has its own copy; with ours gone, its end ends the pipe.
    ownPipeReadEnd_.reset();
    return started;
}

void ChildRun::readErrorOutput() {
    const QByteArray bytes = process_.readAllStandardError();
    if (bytes.isEmpty()) return;
    tail_.feed(bytes);
    if (tap_) tap_(bytes);
}

bool ChildRun::feed(const char* bytes, qsizetype byteCount) {
    if (ownPipe_.valid()) {
        return feedOwnPipe(std::span(reinterpret_cast<const std::uint8_t*>(bytes),
                                     static_cast<std::size_t>(byteCount)));
    }
    constexpr qint64 kMaxPendingBytes = 256 * 1024;
    if (process_.write(bytes, byteCount) != byteCount) return false;
    return writePending(kMaxPendingBytes);
}

// Writes once the pipe has room for a quarter of itself, or for all that is
// left; meanwhile waits a tick at a time, looking for a stop and for the
// program's end (then nothing reads any more).
bool ChildRun::feedOwnPipe(std::span<const std::uint8_t> bytes) {
    const std::int64_t worthWritingBytes = ownPipeBytes_ / 4;
    const auto tick = std::max<std::chrono::microseconds>(
        std::chrono::milliseconds(1), kOwnPipeTick * ownPipeBytes_ / kOwnPipeBytes);
    while (!bytes.empty()) {
        if (stopped()) return false;
        const std::int64_t roomBytes =
            ownPipeBytes_ - kOwnPipeSlackBytes - pipeBytesQueued(ownPipe_.get());
        const auto leftBytes = static_cast<std::int64_t>(bytes.size());
        if (roomBytes >= std::min(leftBytes, worthWritingBytes)) {
            const auto piece =
                bytes.first(static_cast<std::size_t>(std::min(roomBytes, leftBytes)));
            if (writeAll(ownPipe_.get(), piece) != 0) return false;
            bytes = bytes.subspan(piece.size());
            continue;
        }
        if (poll()) return false;
        std::this_thread::sleep_for(tick);
    }
    return true;
}

bool ChildRun::closeInput() {
    if (ownPipe_.valid()) {
        ownPipe_.reset();
        return !stopped();
    }
    const bool handedOver = writePending(0);
    process_.closeWriteChannel();
    return handedOver;
}

ShellResult ChildRun::waitWithoutWindow() {
    while (process_.state() != QProcess::NotRunning &&
           !process_.waitForFinished(static_cast<int>(kPollSeconds * 1000))) {
        readErrorOutput();
        if (stopped()) end();
    }
    return result();
}

// waitForFinished(0) only looks; the pump does the waiting, so the window
// keeps handling events while the program works.
ShellResult ChildRun::wait(EventPump& pump) {
    while (process_.state() != QProcess::NotRunning && !process_.waitForFinished(0)) {
        readErrorOutput();
        pump.waitForEvents(kPollSeconds);
        if (stopped()) end();
    }
    return result();
}

bool ChildRun::poll() {
    if (process_.state() != QProcess::NotRunning) process_.waitForFinished(0);
    readErrorOutput();
    return ended();
}

// Qt writes what is buffered only while it waits, so it waits here until
// no more than maxPendingBytes is left.
bool ChildRun::writePending(qint64 maxPendingBytes) {
    while (process_.bytesToWrite() > maxPendingBytes) {
        if (stopped() || process_.state() == QProcess::NotRunning) return false;
        process_.waitForBytesWritten(static_cast<int>(kPollSeconds * 1000));
        readErrorOutput();
    }
    return !stopped();
}

ShellResult ChildRun::result() {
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

void ChildRun::end() {
    process_.kill();
    process_.waitForFinished(-1);
}

ShellResult ShellAndWait(const QString& program, const QStringList& arguments, EventPump& pump,
                         int windowStyle, CancelToken* cancel, const ErrorOutputTap& tap) {
    // A child started here never gets a window (a windowless parent gives a
    // console program none), so the style has nothing left to choose.
    [[maybe_unused]] const int style = settledWindowStyle(windowStyle);
    if (cancel && cancel->cancelled()) return ShellResult::cancelled();
    ChildRun run(program, arguments, cancel, tap);
    run.process().setStandardInputFile(QProcess::nullDevice());
    run.process().setStandardOutputFile(QProcess::nullDevice());
    if (!run.start()) return ShellResult::startFailure(startFailureNumber(program));
    return run.wait(pump);
}

}  // namespace duetwave
