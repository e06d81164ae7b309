// Running the external MP3 encoder on the merged WAV file and waiting for it,
// while the window system goes on handling events.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "app/eventpump.h"
#include "mixing/canceltoken.h"
#include "mixing/filelayer.h"

namespace duetwave {

// The value ShellAndWait returns when the program cannot be started: the
// failure's number plus 0x80040000 taken as signed, so 53 (file not found)
// gives -2147221451.
inline constexpr int kStartFailureBase = -2147221504;

struct ShellResult {
    enum class Status { Finished, StartFailed, Crashed, Cancelled };
    Status status = Status::Finished;
    int exitCode = 0;   // the process's exit code, or the start-failure value
    QString errorTail;  // the last lines the program wrote to its error output

    bool succeeded() const { return status == Status::Finished && exitCode == 0; }
};

// Starts program with arguments (no shell, no window) and waits for it to end,
// polling every 100 ms and yielding to the window system each time.
// windowStyle is kept for callers that pass one; outside 0..6 it counts as 6.
// A cancel token, when given, ends the process (and the wait) when cancelled:
// at once through cancel(), or at the next poll after request().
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

// Encodes wavePath into the replacement's write path, and puts the new file in
// the target's place only when the encoder succeeded. Throws RuntimeFailure
// when that last step fails.
ShellResult EncodeInto(ReplacementFile& output, const QString& wavePath,
                       const QString& programFolder, EventPump& pump,
                       CancelToken* cancel = nullptr);

}  // namespace duetwave
