// The "Start Mixing" job: checks the two inputs, asks where to save, decodes
// both, merges them, encodes the mix, cleans up and says "Done.". The window
// program and the command-line tool both run it; each lends its own window
// pieces (paths, dialog, bar, pointer, messages, event loop).
#pragma once

#include <QString>
#include <cstdint>
#include <future>
#include <memory>

#include "app/base/eventpump.h"
#include "app/base/filedialog.h"
#include "app/base/fileexists.h"
#include "app/base/messages.h"
#include "mixing/bass.h"
#include "mixing/canceltoken.h"
#include "mixing/encoder.h"
#include "mixing/filelayer.h"
#include "mixing/mp3towave.h"
#include "mixing/progressdisplay.h"

class QTemporaryDir;

namespace duetwave {

struct AsideDecode;  // a decode on another thread; the job's own business

// What the job borrows from its window.
class JobWindow {
  public:
    virtual ~JobWindow() = default;
    // The input paths exactly as typed; read afresh each time a step needs one.
    virtual QString firstInputPath() = 0;
    virtual QString secondInputPath() = 0;
    virtual void setMousePointer(int shape) = 0;
};

// What a shell without the window's bar may show of a running job: each
// stage as it begins, and how far the encoder has come.
class StageObserver {
  public:
    virtual ~StageObserver() = default;
    enum class Stage { Decoding, Mixing, Encoding };
    // inputPath: the input being decoded; empty for the other stages.
    virtual void stageBegins(Stage stage, const QString& inputPath) = 0;
    virtual void encoderProgress(std::int64_t framesDone, std::int64_t framesTotal) = 0;
};

struct JobServices {
    JobWindow& window;
    FileDialog& dialog;
    ProgressDisplay& progress;
    MessageSink& messages;
    EventPump& pump;
    Clock& clock;
    WaveConverter& converter;  // the decoder's state, kept by the window
    FileLayer& files;
    QString location;          // where its failure reports say they happened
    QString programFolder;     // where a bundled encoder may lie
    QString temporaryBase;     // where each job makes its private folder; empty: the system's
    double settleSeconds = 1;  // the pause after encoding, while the window stays live
    // A second, initialised decoding layer: when given, the second input is
    // decoded on a thread of its own while the first decodes (command line only;
    // the window keeps to its one thread).
    AudioLibrary* secondLibrary = nullptr;
    StageObserver* observer = nullptr;  // the window has none: its bar shows the stages
};

enum class JobOutcome {
    Refused,    // a check failed; its warning was shown
    Cancelled,  // the Save dialog was cancelled
    Done,       // the MP3 file was written and "Done." shown
    Failed,     // a stage failed; its message was shown and nothing was left behind
    Abandoned,  // the job was stopped (abandon(), or its token cancelled) and nothing was left
};

// Mouse pointer shapes of the main window.
inline constexpr int kPointerDefault = 0;
inline constexpr int kPointerHourglass = 11;
inline constexpr int kPointerCustom = 99;

class MixingJob {
  public:
    explicit MixingJob(JobServices services);
    ~MixingJob();

    // Runs one job from the click to the end. A call while a job runs is ignored
    // and returns Refused.
    JobOutcome run();
    bool running() const { return running_; }

    // The window is closing while the job runs: ends the encoder, waits for a
    // decode on another thread to stop, and removes the intermediate files and
    // the unfinished output, all before it returns.
    void abandon();

    // Stops the running job at its next look (between blocks, or at the
    // encoder's next poll): request() on it is safe from a signal handler.
    // A request made before run() stops that run at its start.
    CancelToken& cancelToken() { return cancel_; }

    // Where the last job kept its intermediate files (gone once it ended).
    const QString& lastWorkFolder() const { return workFolder_; }

  private:
    class Busy;

    JobOutcome runSteps();
    // Why the chosen output cannot be written, in the window's words; empty
    // when it can.
    QString outputRefusal(const QString& outputPath);
    // Stops and forgets what a run holds: the second decode (waited for), the
    // unfinished output and the work folder, in that order.
    void releaseRun();

    JobServices s_;
    bool running_ = false;
    CancelToken cancel_;
    std::unique_ptr<QTemporaryDir> work_;
    QString workFolder_;
    QString outputPath_;
    std::future<std::unique_ptr<AsideDecode>> second_;
    std::unique_ptr<ReplacementFile> output_;
};

// The text after the last separator ('/' or '\'); the whole path without one.
// An empty path is a caller error and throws.
QString GetFileName(const QString& path);

void DeleteFileQuietly(FileLayer& files, const QString& path);

// The warning for an encoder that was missing, failed or crashed.
QString encoderFailureMessage(const ShellResult& result);

}  // namespace duetwave
