// The main window "Form1": the two input paths with their browse buttons, the
// sample, "Start Mixing" and "Help" buttons and the progress bar; its start-up
// and close handlers; the window-wide mouse pointer.
#pragma once

#include <QCursor>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/decode/mp3towave.h"
#include "core/files/filelayer.h"
#include "core/floor/eventpump.h"
#include "gui/stylesheetskin.h"
#include "job/mixingjob.h"

namespace duetwave {

class AudioLibrary;
class CommonDialog;
class DesktopServices;
class FileChooser;
class Frame;
class MessageSink;
class PathBox;
class ProcessEnder;
class ProgressBar;
class PushButton;
class RandomSource;
class SettingsStore;
class Splash;

// What the window lends its "Start Mixing" job: the path boxes and the
// pointer, the file dialog, the bar, the decoder's state, and the name the
// job's failure reports give.
struct JobWindowParts {
    JobWindow& window;
    FileDialog& dialog;
    ProgressDisplay& progress;
    WaveConverter& converter;
    QString location;
};

// Makes the window's "Start Mixing" job over the parts it lends.
using JobMaker = std::function<std::unique_ptr<MixingJob>(const JobWindowParts& parts)>;

// Everything the window asks of the outside world.
struct Form1Services {
    MessageSink& messages;
    FileChooser& chooser;
    SettingsStore& settings;
    DesktopServices& desktop;
    RandomSource& random;
    ProcessEnder& ender;
    AudioLibrary& audio;
    EventPump& pump;
    Clock& clock;
    FileLayer& files;
    JobMaker makeJob;
    QString programFolder;
};

class Form1 final : public QWidget {
    Q_OBJECT
  public:
    explicit Form1(Form1Services services, QWidget* parent = nullptr);
    ~Form1() override;

    void Form_Load();
    void Form_QueryUnload();
    void Form_Unload();

    void PushButton1_Click();
    void PushButton2_Click();
    void PushButton3_Click();
    void PushButton4_Click();
    void PushButton5_Click();

    // The window-wide pointer shape: kPointerDefault, kPointerHourglass or kPointerCustom.
    int MousePointer() const { return mousePointer_; }
    void setMousePointer(int shape);
    // The hand cursor, once start-up has loaded one.
    const std::optional<QCursor>& MouseIcon() const { return mouseIcon_; }

    CommonDialog& CommonDialog1() const { return *commonDialog1_; }
    ProgressBar& ProgressBar1() const { return *progressBar1_; }
    SkinFramework& SkinFramework1() const { return *skinFramework1_; }
    Splash& splash() const { return *splash_; }
    MixingJob& job() const { return *job_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class JobWindowOfForm;

    void buildControls();
    void pickFile(const QString& location, QLineEdit& box);
    void setBoxText(QLineEdit& box, const QString& text);
    void textChange(QLineEdit& box, const QString& settingsKey);
    void pushButtonMouseMove();
    void backgroundMouseMove();
    void applyMousePointer();

    Form1Services s_;

    Frame* frame1_ = nullptr;
    Frame* frame2_ = nullptr;
    PathBox* text1_ = nullptr;
    PathBox* text2_ = nullptr;
    PushButton* pushButton1_ = nullptr;
    PushButton* pushButton2_ = nullptr;
    PushButton* pushButton3_ = nullptr;
    PushButton* pushButton4_ = nullptr;
    PushButton* pushButton5_ = nullptr;
    ProgressBar* progressBar1_ = nullptr;
    CommonDialog* commonDialog1_ = nullptr;
    StyleSheetSkin* skinFramework1_ = nullptr;
    std::unique_ptr<Splash> splash_;

    int mousePointer_ = kPointerDefault;
    std::optional<QCursor> mouseIcon_;

    // A box's text set by a numbered statement: a failure to store it belongs
    // to that statement's report, not to the change handler's.
    bool settingBoxText_ = false;
    std::exception_ptr boxTextFailure_;
    bool storeFailureShown_ = false;
    // The window was closed while a job ran: the process ends when it returns.
    bool endAfterJob_ = false;

    WaveConverter converter_;
    std::unique_ptr<JobWindowOfForm> jobWindow_;
    std::unique_ptr<MixingJob> job_;
};

}  // namespace duetwave
