// The "Start Mixing" job of the main window: its numbered procedure checks the
// two inputs, asks where to save, runs the stages of a mix through WAV files
// (decode twice, match formats and mix, encode), cleans up and says "Done.",
// keeping the window live at fixed points. It shows each stage's failure in
// the window's words.
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "core/decode/mp3towave.h"
#include "core/files/filelayer.h"
#include "core/files/replacement.h"
#include "core/floor/canceltoken.h"
#include "core/floor/errorreport.h"
#include "core/floor/eventpump.h"
#include "core/floor/fileexists.h"
#include "core/floor/messages.h"
#include "core/pipeline/progressdisplay.h"
#include "core/pipeline/stage.h"
#include "core/pipeline/stagecontext.h"
#include "job/filedialog.h"

class QTemporaryDir;

namespace duetwave {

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
    FileLayer& files;
    QString location;                // where its failure reports say they happened
    QString programFolder;           // where a bundled encoder may lie
    QString temporaryBase;           // where each job makes its private folder; empty: the system's
    double settleSeconds = 1;        // the pause after encoding, while the window stays live
    ProgressSink* stages = nullptr;  // told of each stage as it begins, besides the bar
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

    // The window is closing while the job runs: ends the encoder and removes
    // the unfinished output and the intermediate files, those still open
    // (which Windows keeps) once run() returns.
    void abandon();

    // Stops the running job at its next look (between blocks, or at the
    // encoder's next poll): request() on it is safe from a signal handler.
    // A request made before run() stops that run at its start.
    CancelToken& cancelToken() { return cancel_; }

    // Where the last job kept its intermediate files (gone once it ended).
    const QString& lastWorkFolder() const { return workFolder_; }

    // Which input the last job's refusal was about: 1 or 2, or 0 when it was
    // about none (or the job was not refused).
    int refusedInput() const { return refusedInput_; }

  private:
    class Busy;
    class Steps;

    // What the Save dialog gave: a name, a cancel, or a name that cannot be used.
    struct SaveChoice {
        QString path;
        bool cancelled = false;
        QString refusal;  // in the window's words; empty when the name can be used
    };

    JobOutcome runSteps();
    // Fills the choice as far as it gets: a failure while the name is checked
    // keeps the name read.
    void readSaveChoice(SaveChoice& choice);
    // The job's own folder for its intermediate files; throws when it cannot be made.
    void makeWorkFolder();
    // Why the chosen output cannot be written, in the window's words; empty
    // when it can.
    QString outputRefusal(const QString& outputPath);
    // The box a stage's failure shows, in the window's words.
    void showStageFailure(const FailureReport& failure, int line);
    QString first() { return s_.window.firstInputPath(); }
    QString second() { return s_.window.secondInputPath(); }
    QString inWorkFolder(const char* name) const;
    QString temp1() const { return inWorkFolder("temp1.wav"); }
    QString temp2() const { return inWorkFolder("temp2.wav"); }
    QString result() const { return inWorkFolder("result.wav"); }
    // What the stages run with: the job's services and its token.
    StageContext stageContext();

    JobServices s_;
    bool running_ = false;
    int refusedInput_ = 0;
    CancelToken cancel_;
    std::unique_ptr<QTemporaryDir> work_;
    QString workFolder_;
    QString outputPath_;
    std::unique_ptr<ReplacementFile> output_;  // the new MP3 file until it takes its name
};

// The text after the last '/', the path's separator; the whole path without
// one. A backslash is part of a file name here. An empty path is a caller
// error and throws.
QString GetFileName(const QString& path);

void DeleteFileQuietly(FileLayer& files, const QString& path);

}  // namespace duetwave
