// Running the external MP3 encoder on the merged WAV file and waiting for it,
// while the window system goes on handling events.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "app/eventpump.h"

namespace duetwave {

// The value ShellAndWait returns when the program cannot be started: the
// failure's number plus 0x80040000 taken as signed, so 53 (file not found)
// gives -2147221451.
inline constexpr int kStartFailureBase = -2147221504;

// Lets whoever owns a running stage stop it early (the window closing). The
// running stage may register what stopping means, such as ending its child
// process; cancel() runs that at once.
class CancelToken {
  public:
    void cancel() {
        cancelled_ = true;
        if (onCancel_) onCancel_();
    }
    bool cancelled() const { return cancelled_; }
    void setOnCancel(std::function<void()> onCancel) { onCancel_ = std::move(onCancel); }

  private:
    bool cancelled_ = false;
    std::function<void()> onCancel_;
};

struct ShellResult {
    enum class Status { Finished, StartFailed, Crashed, Cancelled };
    Status status = Status::Finished;
    int exitCode = 0;   // the process's exit code, or the start-failure value
    QString errorTail;  // the last lines the program wrote to its error output
};

// Starts program with arguments (no shell, no window) and waits for it to end,
// polling every 100 ms and yielding to the window system each time.
// windowStyle is kept for callers that pass one; outside 0..6 it counts as 6.
// A cancel token, when given, ends the process (and the wait) when cancelled.
ShellResult ShellAndWait(const QString& program, const QStringList& arguments, EventPump& pump,
                         int windowStyle = 6, CancelToken* cancel = nullptr);

// The encoder to run: "lame" in the program folder when it is there, else
// "lame" found on the PATH; empty when there is none.
QString findEncoder(const QString& programFolder);

// Encodes wavePath into mp3Path with "lame -h". The result tells success from a
// missing encoder and from a failed encoding.
ShellResult EncodeToMp3(const QString& wavePath, const QString& mp3Path,
                        const QString& programFolder, EventPump& pump,
                        CancelToken* cancel = nullptr);

}  // namespace duetwave
