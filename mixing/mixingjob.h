// The "Start Mixing" job: checks the two inputs, asks where to save, decodes
// both, merges them, encodes the mix, cleans up and says "Done.". The window
// program and the command-line tool both run it; each lends its own window
// pieces (paths, dialog, bar, pointer, messages, event loop).
#pragma once

#include <QString>
#include <memory>

#include "app/eventpump.h"
#include "app/filedialog.h"
#include "app/fileexists.h"
#include "app/messages.h"
#include "mixing/bass.h"
#include "mixing/encoder.h"
#include "mixing/mp3towave.h"
#include "mixing/progressdisplay.h"

class QTemporaryDir;

namespace duetwave {

// Mouse pointer shapes of the main window.
inline constexpr int kPointerDefault = 0;
inline constexpr int kPointerHourglass = 11;
inline constexpr int kPointerCustom = 99;

// What the job borrows from its window.
class JobWindow {
  public:
    virtual ~JobWindow() = default;
    // The input paths exactly as typed; read afresh each time a step needs one.
    virtual QString firstInputPath() = 0;
    virtual QString secondInputPath() = 0;
    virtual void setMousePointer(int shape) = 0;
};

struct JobServices {
    JobWindow& window;
    FileDialog& dialog;
    ProgressDisplay& progress;
    MessageSink& messages;
    EventPump& pump;
    Clock& clock;
    WaveConverter& converter;  // the decoder's state, kept by the window
    QString programFolder;     // where a bundled encoder may lie
    QString temporaryBase;     // where each job makes its private folder; empty: the system's
    double settleSeconds = 1;  // the pause after encoding, while the window stays live
    // A second, initialised decoding layer: when given, the second input is
    // decoded on a thread of its own while the first decodes (command line only;
    // the window keeps to its one thread).
    AudioLibrary* secondLibrary = nullptr;
};

enum class JobOutcome {
    Refused,    // a check failed; its warning was shown
    Cancelled,  // the Save dialog was cancelled
    Done,       // the MP3 file was written and "Done." shown
    Failed,     // a stage failed; its message was shown and nothing was left behind
    Abandoned,  // abandon() was called while the job ran
};

class MixingJob {
  public:
    explicit MixingJob(JobServices services);
    ~MixingJob();

    // Runs one job from the click to the end. A call while a job runs is ignored
    // and returns Refused.
    JobOutcome run();
    bool running() const { return running_; }

    // The window is closing while the job runs: ends the encoder, removes the
    // intermediate files and the unfinished output, at once.
    void abandon();

    // Where the last job kept its intermediate files (gone once it ended).
    const QString& lastWorkFolder() const { return workFolder_; }

    static constexpr char kLocation[] = "Form1.PushButton2_Click";

  private:
    JobOutcome runSteps();
    JobOutcome endEarly(JobOutcome outcome);
    void returnToRest(class ErrorReport& report);
    bool outputIsAnInput();
    void removeUnfinishedOutput();

    JobServices s_;
    bool running_ = false;
    CancelToken cancel_;
    std::unique_ptr<QTemporaryDir> work_;
    QString workFolder_;
    QString outputPath_;
    bool outputStarted_ = false;
    struct FileIdentity {
        bool exists = false;
        unsigned long long device = 0, inode = 0;
        long long sizeBytes = 0, modifiedNs = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    FileIdentity outputBefore_;
    static FileIdentity identify(const QString& path);
};

// The text after the last separator ('/' or '\'); the whole path without one.
// An empty path is a caller error and throws.
QString GetFileName(const QString& path);

void DeleteFileQuietly(const QString& path);

// The warning for an encoder that was missing, failed or crashed.
QString encoderFailureMessage(const ShellResult& result);

}  // namespace duetwave
