// Running another program as a child process: started with its arguments (no
// shell, no window), its error output read as it comes, waited for while the
// window system goes on handling events, and ended on every way out.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <span>

#include "core/encode/errortail.h"
#include "core/floor/canceltoken.h"
#include "core/floor/eventpump.h"
#include "core/floor/scopeexit.h"
#include "core/floor/uniquefd.h"

namespace duetwave {

struct ShellResult {
    enum class Status { Finished, StartFailed, Crashed, Cancelled };
    Status status = Status::Finished;
    int exitCode = 0;   // the process's exit code, or the start-failure value
    QString errorTail;  // the last lines the program wrote to its error output

    bool succeeded() const { return status == Status::Finished && exitCode == 0; }

    // A program that could not be started, for the error number of why.
    static ShellResult startFailure(int number);
    // A run that a stop ended, or that a stop kept from starting.
    static ShellResult cancelled();
};

// Each piece of a program's error output, as it arrives.
using ErrorOutputTap = std::function<void(const QByteArray& bytes)>;

// The error number of a program that would not start: not found, or not
// allowed to run.
int startFailureNumber(const QString& program);

// One run of a program. A cancel token, when given, ends the process (and the
// wait) when cancelled: at once through cancel(), or at the next poll after
// request(). The child never outlives this process.
class ChildRun {
  public:
    ChildRun(const QString& program, const QStringList& arguments, CancelToken* cancel,
             const ErrorOutputTap& tap);
    ~ChildRun();
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    QProcess& process() { return process_; }

    // The child's standard output becomes this open descriptor, which the
    // caller keeps open until the child has ended.
    void setOutputDescriptor(int descriptor) { outputDescriptor_ = descriptor; }
    // The child reads its standard input from this open descriptor (the
    // reading end of a pipe that another thread writes), which the caller
    // may close once the child has started.
    void setInputDescriptor(int descriptor) { inputDescriptor_ = descriptor; }
    // feed() writes to a pipe of this process's own, as large as the system
    // allows, and only once it has room for a good part of what waits: a
    // reader that takes a few KiB at a time from a full pipe would wake the
    // writer for each. Where the system does not tell what a pipe holds, the
    // input stays Qt's. Asked before start().
    void feedThroughOwnPipe() { ownPipeWanted_ = true; }

    bool start();

    // Hands bytes to the program's input, waiting while more than a little
    // is unread, so that a slow program holds the writer back and a fast one
    // is never kept waiting. False once the program no longer reads (it
    // ended) or a stop was asked for.
    bool feed(const char* bytes, qsizetype byteCount);
    // The input is complete: all of it handed over, then the end of it.
    bool closeInput();

    // Waits for the end without a window to keep live.
    ShellResult waitWithoutWindow();
    // Waits for the end, polling every 100 ms and yielding to the window
    // system meanwhile.
    ShellResult wait(EventPump& pump);

    // Looks without waiting: reads what the program said, and tells whether
    // it has ended. For a caller that watches several programs at once.
    bool poll();
    bool ended() const { return process_.state() == QProcess::NotRunning; }
    // How it ended (once it has).
    ShellResult result();
    // Ends the program at once and waits for it.
    void end();

  private:
    bool stopped() const { return cancel_ != nullptr && cancel_->cancelled(); }
    void readErrorOutput();
    bool writePending(qint64 maxPendingBytes);
    void openOwnPipe();
    bool feedOwnPipe(std::span<const std::uint8_t> bytes);

    QProcess process_;
    int outputDescriptor_ = -1;
    int inputDescriptor_ = -1;
    bool ownPipeWanted_ = false;
    UniqueFd ownPipeReadEnd_;  // until the program has started with it
    UniqueFd ownPipe_;
    std::int64_t ownPipeBytes_ = 0;
    CancelToken* cancel_;
    ErrorOutputTap tap_;
    ErrorTail tail_;
    // Takes the token's way to end the process back, before the process goes.
    ScopeExit<std::function<void()>> unregister_;
};

// The system's part of starting a child (childprocess_posix.cpp,
// childprocess_windows.cpp): the child goes with this process, however this
// process ends (an encoder left behind would go on writing a file nobody
// claims), and takes the open descriptors given (-1: none) as its standard
// output and input, and no other descriptor of this process.
void bindChild(QProcess& process, int outputDescriptor, int inputDescriptor);

// Starts program with arguments and waits for it to end, polling every 100 ms
// and yielding to the window system each time. windowStyle is kept for
// callers that pass one; outside 0..6 it counts as 6.
ShellResult ShellAndWait(const QString& program, const QStringList& arguments, EventPump& pump,
                         int windowStyle = 6, CancelToken* cancel = nullptr,
                         const ErrorOutputTap& tap = {});

}  // namespace duetwave
