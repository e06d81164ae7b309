#include "core/encode/childprocess.h"

#include <QFileInfo>
#include <QStandardPaths>

#include "core/floor/errornumbers.h"

namespace duetwave {
namespace {

constexpr double kPollSeconds = 0.1;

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

bool ChildRun::start() {
    if (inputDescriptor_ >= 0) process_.setStandardInputFile(QProcess::nullDevice());
    bindChild(process_, outputDescriptor_, inputDescriptor_);
    process_.start();
    return process_.waitForStarted(-1);
}

void ChildRun::readErrorOutput() {
    const QByteArray bytes = process_.readAllStandardError();
    if (bytes.isEmpty()) return;
    tail_.feed(bytes);
    if (tap_) tap_(bytes);
}

bool ChildRun::feed(const char* bytes, qsizetype byteCount) {
    constexpr qint64 kMaxPendingBytes = 256 * 1024;
    if (process_.write(bytes, byteCount) != byteCount) return false;
    return writePending(kMaxPendingBytes);
}

bool ChildRun::closeInput() {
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
