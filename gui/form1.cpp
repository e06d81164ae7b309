/*
 * Builds the main mixing window and wires its controls to start-up, file picking, the sample
 * files, help and the mixing job. The constructor lays out the controls, then hands the boxes,
 * dialog, progress bar and converter to a job made by the injected maker. Form_Load must run after
 * construction: it skins the window, checks and starts the audio library and restores the saved
 * paths. Box text changes are saved to settings as they happen, and setBoxText routes a storage
 * failure back to the step that set the text. One pointer state, changed by hover and by the job,
 * is pushed to the window and its controls.
 */
#include "gui/form1.h"

#include <QCloseEvent>
#include <QDir>
#include <QMouseEvent>
#include <QUrl>

#include "core/decode/bass.h"
#include "core/floor/errorreport.h"
#include "core/floor/failure.h"
#include "core/floor/fileexists.h"
#include "core/floor/messages.h"
#include "core/floor/programfolder.h"
#include "gui/accessibility.h"
#include "gui/applicationicon.h"
#include "gui/centerform.h"
#include "gui/commondialog.h"
#include "gui/desktop.h"
#include "gui/frame.h"
#include "gui/mainmodule.h"
#include "gui/maker.h"
#include "gui/pathbox.h"
#include "gui/progressbar.h"
#include "gui/pushbutton.h"
#include "gui/settings.h"
#include "gui/splash.h"
#include "gui/stylesheetskin.h"
#include "gui/twips.h"
#include "gui/windowcolours.h"
#include "job/filedialog.h"

namespace duetwave {

namespace {

// Fixed client size in twips; every geometry below is also given in twips and goes through the
// same conversion.
constexpr int kClientWidthTwips = 8040;
constexpr int kClientHeightTwips = 3990;
// BASS_GetVersion is shifted right by this many bits, and what remains must equal
// kBassInterfaceVersion, so only the low bits may differ.
constexpr int kRequiredVersionShift = 16;
// Output rate passed to BASS_Init at start-up.
constexpr int kSampleRateHz = 44100;

}  // namespace

// Adapter the job sees as its window. Paths are read from the boxes at each call, so the job
// always gets the text as it stands then. Pointer changes go through Form1::setMousePointer, so
// they reach every control in applyMousePointer's list.
class Form1::JobWindowOfForm final : public JobWindow {
  public:
    JobWindowOfForm(Form1& form, QLineEdit& first, QLineEdit& second)
        : form_(form), first_(first), second_(second) {}
    QString firstInputPath() override { return first_.text(); }
    QString secondInputPath() override { return second_.text(); }
    void setMousePointer(int shape) override { form_.setMousePointer(shape); }

  private:
    Form1& form_;
    QLineEdit& first_;
    QLineEdit& second_;
};

// buildControls must run before the job window and the job are made, because both take references
// to text1_, text2_, commonDialog1_ and progressBar1_. converter_ may read s_ in its initialiser
// because s_ is declared first and is already filled when converter_ is built.
Form1::Form1(Form1Services services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      s_(std::move(services)),
      converter_(s_.audio, s_.pump, s_.files) {
    describeToScreenReaders();
    buildControls();
    splash_ =
        std::make_unique<Splash>(s_.settings, s_.messages, s_.clock, s_.pump, s_.programFolder);
    jobWindow_ = std::make_unique<JobWindowOfForm>(*this, *text1_, *text2_);
    // The location names the Start Mixing handler, so failures inside the job are reported under
    // that name.
    job_ = s_.makeJob(JobWindowParts{
        .window = *jobWindow_,
        .dialog = *commonDialog1_,
        .progress = *progressBar1_,
        .converter = converter_,
        .location = QStringLiteral("Form1.PushButton2_Click"),
    });
}

Form1::~Form1() = default;

// Creates each child control, parented to the window or to a frame so Qt deletes it with them.
// Then it sets the screen-reader names, the tab order, the initial focus and the click
// connections.
void Form1::buildControls() {
    setObjectName(QStringLiteral("Form1"));
    setFixedSize(pixelsFromTwips(kClientWidthTwips), pixelsFromTwips(kClientHeightTwips));
    setFont(arialBold(9));
    giveWindowColours(*this);
    // A skin keeps the colours it gave.
    followDesktopPalette(*this, [this] {
        if (styleSheet().isEmpty()) giveWindowColours(*this);
    });
    setAutoFillBackground(true);
    // Mouse tracking delivers moves without a button held, which the hover pointer switch in
    // mouseMoveEvent needs.
    setMouseTracking(true);

    const QFont buttonFont = arialBold(11.25);
    auto makeButton = [&](const char* name, const QString& caption, QWidget* parent,
                          const QRect& geometry) {
        auto* button = new PushButton(caption, parent);
        button->setObjectName(QString::fromLatin1(name));
        button->setFont(buttonFont);
        button->setGeometry(geometry);
        // Every button made here reports hover, which switches the window to the custom hand
        // pointer.
        connect(button, &PushButton::mouseMoved, this, &Form1::pushButtonMouseMove);
        return button;
    };
    auto makeFrame = [&](const char* name, const QString& caption, const QRect& geometry) {
        auto* frame = new Frame(caption, this);
        frame->setObjectName(QString::fromLatin1(name));
        frame->setGeometry(geometry);
        frame->setFocusPolicy(Qt::NoFocus);
        frame->setMouseTracking(true);
        // Frames are watched by eventFilter, so moving over them resets the pointer to the
        // default.
        frame->installEventFilter(this);
        return frame;
    };
    auto makeBox = [&](const char* name, const char* settingsKey, QWidget* parent) {
        auto* box = new PathBox(parent);
        box->setObjectName(QString::fromLatin1(name));
        // Both boxes take the same rectangle, placed relative to their own frame.
        box->setGeometry(pixelRectFromTwips(240, 300, 6615, 345));
        box->setMouseTracking(true);
        box->installEventFilter(this);
        const QString key = QString::fromLatin1(settingsKey);
        // Each edit, typed or set, saves the box's text under its settings key at once; e.g. Text1
        // writes kFirstInput on every keystroke.
        connect(box, &QLineEdit::textChanged, this, [this, box, key] { textChange(*box, key); });
        return box;
    };

    pushButton4_ = makeButton("PushButton4", QStringLiteral("Help"), this,
                              pixelRectFromTwips(120, 120, 7800, 405));
    frame2_ =
        makeFrame("Frame2", QStringLiteral("1st File"), pixelRectFromTwips(120, 600, 7800, 800));
    text1_ = makeBox("Text1", settingskey::kFirstInput, frame2_);
    pushButton1_ = makeButton("PushButton1", QStringLiteral("..."), frame2_,
                              pixelRectFromTwips(6960, 300, 600, 345));
    frame1_ =
        makeFrame("Frame1", QStringLiteral("2nd File"), pixelRectFromTwips(120, 1470, 7800, 800));
    text2_ = makeBox("Text2", settingskey::kSecondInput, frame1_);
    pushButton3_ = makeButton("PushButton3", QStringLiteral("..."), frame1_,
                              pixelRectFromTwips(6960, 300, 600, 345));
    pushButton5_ = makeButton("PushButton5", QStringLiteral("Load Sample/Example MP3 Files"), this,
                              pixelRectFromTwips(120, 2400, 7800, 405));
    pushButton2_ = makeButton("PushButton2", QStringLiteral("Start Mixing"), this,
                              pixelRectFromTwips(120, 2925, 7800, 405));
    progressBar1_ = new ProgressBar(this);
    progressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
    progressBar1_->setGeometry(pixelRectFromTwips(120, 3450, 7800, 405));
    // pickFile drives this dialog, and the job borrows it too.
    commonDialog1_ = new CommonDialog(s_.chooser, s_.settings, s_.programFolder, this);
    skinFramework1_ = new StyleSheetSkin(this);

    // The captions say "..." twice and "1st File" only on the frame, so a
    // screen reader is told what the boxes and their buttons are for.
    auto nameForScreenReaders = [](QLineEdit& box, QPushButton& browse, const QString& which) {
        // Example: "first" becomes "First", which gives the box the name "First file to mix".
        const QString capitalised = which.left(1).toUpper() + which.mid(1);
        box.setAccessibleName(QStringLiteral("%1 file to mix").arg(capitalised));
        box.setAccessibleDescription(
            QStringLiteral("The path of the %1 MP3 file: type it, drop the file here, or browse.")
                .arg(which));
        browse.setAccessibleName(QStringLiteral("Browse for the %1 file").arg(which));
        browse.setAccessibleDescription(
            QStringLiteral("Opens a dialog to pick the %1 MP3 file to mix.").arg(which));
    };
    nameForScreenReaders(*text1_, *pushButton1_, QStringLiteral("first"));
    nameForScreenReaders(*text2_, *pushButton3_, QStringLiteral("second"));

    // Tab runs through the first file, the second file, the samples button, Start Mixing and
    // finally Help, even though Help sits at the top of the window.
    setTabOrder(text1_, pushButton1_);
    setTabOrder(pushButton1_, text2_);
    setTabOrder(text2_, pushButton3_);
    setTabOrder(pushButton3_, pushButton5_);
    setTabOrder(pushButton5_, pushButton2_);
    setTabOrder(pushButton2_, pushButton4_);
    text1_->setFocus();

    connect(pushButton1_, &QPushButton::clicked, this, &Form1::PushButton1_Click);
    connect(pushButton2_, &QPushButton::clicked, this, &Form1::PushButton2_Click);
    connect(pushButton3_, &QPushButton::clicked, this, &Form1::PushButton3_Click);
    connect(pushButton4_, &QPushButton::clicked, this, &Form1::PushButton4_Click);
    connect(pushButton5_, &QPushButton::clicked, this, &Form1::PushButton5_Click);
}

// Start-up sequence, with each step run under its own number in the report named Form1.Form_Load.
// The audio checks come after the window is set up, and the saved paths are restored last, once
// the library is running.
void Form1::Form_Load() {
    ErrorReport report(s_.messages, QStringLiteral("Form1.Form_Load"));
    const QString& folder = s_.programFolder;

    report.run(100, [&] { Main::ApplySkin(*this, *skinFramework1_, folder); });
    report.run(102, [&] { CenterForm(*this); });
    // The hand cursor is optional: without the file, the custom pointer falls back to the arrow in
    // applyMousePointer.
    const QString cursorPath = inFolder(folder, QStringLiteral("HAND-M.CUR"));
    if (report.condition(104, [&] { return FileExists(cursorPath); })) {
        report.run(106, [&] {
            mouseIcon_ = Main::LoadCursorFile(cursorPath);
            applyMousePointer();
        });
    }
    report.run(108,
               [&] { Main::OpenHomePageAtRandom(s_.random, s_.desktop, maker::homePage(folder)); });
    report.run(110, [&] { splash_->SplashShow(); });
    report.run(128, [&] {
        setWindowTitle(QString::fromLatin1(kApplicationTitle));
        setWindowIcon(applicationIcon(folder));
    });
    // There are no drives to change to here; the folder is all.
    report.run(132, [&] {
        // setCurrent returns false when the folder can't be entered, and that becomes a Path not
        // found failure in step 132's report.
        if (!QDir::setCurrent(folder)) {
            throw RuntimeFailure(errnum::kPathNotFound, QStringLiteral("Path not found"));
        }
    });

    // Checked before any other library call: a library with a different interface version ends the
    // process with code 1 after a critical message.
    if (report.condition(134, [&] {
            return (s_.audio.BASS_GetVersion() >> kRequiredVersionShift) != kBassInterfaceVersion;
        })) {
        report.run(136, [&] {
            s_.messages.showMessage(QStringLiteral("An incorrect version of BASS.DLL was loaded"),
                                    MessageStyle::Critical);
        });
        report.run(138, [&] { s_.ender.endProcess(1); });
        // The return keeps the remaining steps from running should endProcess come back.
        return;
    }
    report.run(140, [&] { s_.audio.BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 0); });
    if (report.condition(142, [&] {
            // winId forces a native window handle, which BASS_Init takes as its window.
            void* handle = reinterpret_cast<void*>(winId());
            // BASS_Init returns 0 on failure, so the condition is true when the device can't be
            // started.
            return s_.audio.BASS_Init(0, kSampleRateHz, 0, handle, nullptr) == 0;
        })) {
        report.run(144, [&] {
            s_.messages.showMessage(QStringLiteral("Can't initialize device"),
                                    MessageStyle::Exclamation);
        });
        report.run(146, [&] { s_.ender.endProcess(1); });
        return;
    }
    // Restoring the boxes through setBoxText writes the values back to settings via textChange; a
    // storage failure then surfaces in step 148 or 150 rather than as a change report.
    report.run(148, [&] {
        setBoxText(*text1_, s_.settings.GetSetting(QString::fromLatin1(settingskey::kFirstInput),
                                                   QString()));
    });
    report.run(150, [&] {
        setBoxText(*text2_, s_.settings.GetSetting(QString::fromLatin1(settingskey::kSecondInput),
                                                   QString()));
    });
}

// Called by closeEvent and, for a close during a job, by PushButton2_Click once the job has
// returned; Form_Unload follows it each time.
void Form1::Form_QueryUnload() {
    // The job's encoder and files go first, before anything they use.
    if (job_->running()) {
        job_->abandon();
    }
    // Closing ignores a failed release of the library silently: the process
    // ends next, whatever the library says.
    try {
        s_.audio.BASS_Free();
    } catch (const RuntimeFailure&) {
    }
}

// Ends the process with code 0 after a close.
void Form1::Form_Unload() {
    s_.ender.endProcess(0);
}

void Form1::closeEvent(QCloseEvent* event) {
    // The close is always accepted; a close during a job only puts off the end of the process.
    event->accept();
    // Closed from within a job's wait: the job is stopped here and the
    // process ends once the job has returned, its files closed and removed
    // (Windows removes no file that is still open).
    if (job_->running()) {
        job_->abandon();
        // PushButton2_Click is still waiting in job_->run(); it reads this flag when run returns
        // and finishes the close there.
        endAfterJob_ = true;
        return;
    }
    Form_QueryUnload();
    Form_Unload();
}

// Shared by both browse buttons; location names the report, e.g. Form1.PushButton1_Click for the
// first box.
void Form1::pickFile(const QString& location, QLineEdit& box) {
    ErrorReport report(s_.messages, location);
    CommonDialog& dialog = *commonDialog1_;
    // Clearing the name first means an empty name after showOpen comes from a cancel, not from a
    // leftover of the last pick.
    report.run(100, [&] { dialog.setFileName(QString()); });
    report.run(102, [&] { dialog.setDialogTitle(QStringLiteral("Select MP3 File")); });
    report.run(104, [&] { dialog.setFilter(QString::fromLatin1(kMp3Filter)); });
    report.run(106, [&] {
        // The dialog starts from the box's current path.
        dialog.setStartPath(box.text());
        dialog.showOpen();
    });
    bool cancelled = false;
    report.run(108, [&] { cancelled = dialog.fileName().isEmpty(); });
    if (cancelled) {
        return;
    }
    // Goes through setBoxText, so a failure to save the chosen path is reported under step 110.
    report.run(110, [&] { setBoxText(box, dialog.fileName()); });
}

void Form1::PushButton1_Click() {
    pickFile(QStringLiteral("Form1.PushButton1_Click"), *text1_);
}

void Form1::PushButton3_Click() {
    pickFile(QStringLiteral("Form1.PushButton3_Click"), *text2_);
}

void Form1::PushButton2_Click() {
    // The buttons stay live during a job; a second start inside it is ignored.
    if (job_->running()) {
        return;
    }
    // run returns only when the job ends, and clicks and a close can arrive meanwhile. Afterwards,
    // a refusedInput of 1 sends the focus to the first box, and any other non-zero value sends it
    // to the second.
    const JobOutcome outcome = job_->run();
    // Set by closeEvent while the job ran; the deferred close is finished here.
    if (endAfterJob_) {
        Form_QueryUnload();
        Form_Unload();
        return;
    }
    // After a warning about a path, the box to mend has the focus.
    if (outcome == JobOutcome::Refused && job_->refusedInput() != 0) {
        (job_->refusedInput() == 1 ? text1_ : text2_)->setFocus(Qt::OtherFocusReason);
    }
}

// Shows the contact page address from the maker module as a plain message.
void Form1::PushButton4_Click() {
    ErrorReport report(s_.messages, QStringLiteral("Form1.PushButton4_Click"));
    report.run(100, [&] {
        s_.messages.showMessage(QStringLiteral("Questions? Please contact Team Quorvane at ") +
                                    maker::contactPage(s_.programFolder).toString(),
                                MessageStyle::Plain);
    });
}

// Points both boxes at the bundled samples, explains this, then asks the desktop to open the
// Samples folder.
void Form1::PushButton5_Click() {
    ErrorReport report(s_.messages, QStringLiteral("Form1.PushButton5_Click"));
    const QString samples = inFolder(s_.programFolder, QStringLiteral("Samples"));
    report.run(100, [&] { setBoxText(*text1_, inFolder(samples, QStringLiteral("sample1.mp3"))); });
    report.run(102, [&] { setBoxText(*text2_, inFolder(samples, QStringLiteral("sample2.mp3"))); });
    report.run(104, [&] {
        s_.messages.showMessage(
            QStringLiteral("This software will open the folder where the sample files are "
                           "stored.\r\rYou may want to listen to these MP3 files first before "
                           "you use this software to blend them so that you know what they "
                           "sound like before the blend."),
            MessageStyle::Plain);
    });
    // What the desktop makes of it, a missing folder too, is its own affair.
    report.run(106,
               [&] { s_.desktop.startOpening(QUrl::fromLocalFile(samples + QLatin1Char('/'))); });
}

// Sets a box's text and turns a storage failure raised in the textChanged handler into an
// exception from this call. setText emits textChanged synchronously, so textChange runs before
// setText returns and sees settingBoxText_ set.
void Form1::setBoxText(QLineEdit& box, const QString& text) {
    settingBoxText_ = true;
    // Cleared first, so only a failure from this setText is rethrown.
    boxTextFailure_ = nullptr;
    box.setText(text);
    settingBoxText_ = false;
    if (boxTextFailure_) {
        // exchange empties the stored failure before rethrowing, so a later call can't rethrow it
        // again.
        std::rethrow_exception(std::exchange(boxTextFailure_, nullptr));
    }
}

// Saves a box's text under key on every change. A successful save re-arms the one-time failure
// report. A failure while setBoxText is running is handed back to it instead of being reported
// here.
void Form1::textChange(QLineEdit& box, const QString& key) {
    try {
        s_.settings.SaveSetting(key, box.text());
        storeFailureShown_ = false;
    } catch (...) {
        if (settingBoxText_) {
            boxTextFailure_ = std::current_exception();
            return;
        }
        // Typed text: one report until the store works again, not one per key.
        if (!storeFailureShown_) {
            storeFailureShown_ = true;
            ErrorReport(s_.messages,
                        QStringLiteral("Form1.") + box.objectName() + QStringLiteral("_Change"))
                .report(0, std::current_exception());
        }
    }
}

// Skips the walk over all controls when the shape is unchanged, which is the case on most mouse
// moves.
void Form1::setMousePointer(int shape) {
    if (shape == mousePointer_) {
        return;
    }
    mousePointer_ = shape;
    applyMousePointer();
}

// Pushes mousePointer_ to the window and each listed control, setting each cursor directly rather
// than relying on inheritance from the window.
void Form1::applyMousePointer() {
    const QList<QWidget*> controls = {this,         frame1_,      frame2_,      text1_,
                                      text2_,       pushButton1_, pushButton2_, pushButton3_,
                                      pushButton4_, pushButton5_, progressBar1_};
    for (QWidget* control : controls) {
        switch (mousePointer_) {
            case kPointerHourglass:
                control->setCursor(Qt::WaitCursor);
                break;
            case kPointerCustom:
                // Without a loaded hand cursor, the custom pointer is the arrow.
                control->setCursor(mouseIcon_ ? *mouseIcon_ : QCursor(Qt::ArrowCursor));
                break;
            default:
                // Each control's own pointer: the text cursor in the path boxes.
                if (qobject_cast<QLineEdit*>(control) != nullptr) {
                    // Unsetting a box's cursor would give it the parent's pointer instead of the
                    // I-beam, so the boxes get it set back explicitly.
                    control->setCursor(Qt::IBeamCursor);
                } else {
                    control->unsetCursor();
                }
                break;
        }
    }
}

// Hovering a button shows the hand pointer, unless the hourglass is set.
void Form1::pushButtonMouseMove() {
    if (mousePointer_ != kPointerHourglass) {
        setMousePointer(kPointerCustom);
    }
}

// Hovering the background, a frame or a box returns to the default pointer; the hourglass stays
// until setMousePointer is called with another shape.
void Form1::backgroundMouseMove() {
    if (mousePointer_ != kPointerHourglass) {
        setMousePointer(kPointerDefault);
    }
}

// Moves over the bare window arrive here because of mouse tracking; the base call keeps Qt's own
// handling.
void Form1::mouseMoveEvent(QMouseEvent* event) {
    backgroundMouseMove();
    QWidget::mouseMoveEvent(event);
}

// buildControls installs this filter on the frames and boxes, and their moves reset the pointer.
// The base class result is returned, so each event still reaches the watched widget.
bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove &&
        (watched == frame1_ || watched == frame2_ || watched == text1_ || watched == text2_)) {
        backgroundMouseMove();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace duetwave
