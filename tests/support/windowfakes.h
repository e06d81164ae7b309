// Test doubles for the main window's services: a scripted file chooser, the
// desktop, the random source, the process ender and an audio layer whose
// start-up answers a test can choose.
#pragma once

#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "core/decode/bass.h"
#include "core/floor/eventpump.h"
#include "core/floor/failure.h"
#include "gui/commondialog.h"
#include "gui/desktop.h"
#include "gui/form1.h"
#include "gui/qtmessages.h"
#include "gui/stylesheetskin.h"
#include "tests/support/failingfiles.h"
#include "tests/support/fakes.h"
#include "tests/support/forwardingaudio.h"
#include "tests/support/settingsfakes.h"

namespace duetwave::testing {

// What the window shows: a failure as its "Application Error" box.
class WindowMessages final : public RecordingMessageSink {
  public:
    WindowMessages() {
        presentFailure = [](const FailureReport& report) {
            return ShownMessage{applicationErrorText(report), MessageStyle::Exclamation,
                                QString::fromLatin1(kApplicationErrorCaption)};
        };
    }
};

// The window's skin framework, noting each call as "2 load PATH", "1 get",
// "1 set 1", "5 set true", "10 set true", "3 apply Form1".
class RecordingSkinFramework final : public SkinFramework {
  public:
    bool loadSkin(const QString& path, const QString& iniName) override {
        calls << QStringLiteral("2 load ") + path;
        return skin.loadSkin(path, iniName);
    }
    int options() override {
        calls << QStringLiteral("1 get");
        return skin.options();
    }
    void setOptions(int flags) override {
        calls << QStringLiteral("1 set %1").arg(flags);
        skin.setOptions(flags);
    }
    void setMember5(bool on) override {
        calls << QStringLiteral("5 set ") + onOff(on);
        skin.setMember5(on);
    }
    void setMember10(bool on) override {
        calls << QStringLiteral("10 set ") + onOff(on);
        skin.setMember10(on);
    }
    void applyWindow(QWidget& window) override {
        calls << QStringLiteral("3 apply ") + window.objectName();
        skin.applyWindow(window);
    }

    StyleSheetSkin skin;
    QStringList calls;

  private:
    static QString onOff(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }
};

class ScriptedChooser final : public FileChooser {
  public:
    struct Call {
        QString kind;  // "open" or "save"
        QString title;
        QString startFolder;
        QString startName;
        QString nameFilter;
        QWidget* owner;
    };
    QString getOpenFileName(QWidget* owner, const QString& title, const QString& startFolder,
                            const QString& startName, const QString& nameFilter) override {
        return answer({QStringLiteral("open"), title, startFolder, startName, nameFilter, owner});
    }
    QString getSaveFileName(QWidget* owner, const QString& title, const QString& startFolder,
                            const QString& startName, const QString& nameFilter) override {
        return answer({QStringLiteral("save"), title, startFolder, startName, nameFilter, owner});
    }

    QStringList answers;  // taken in order; empty or none left: the user cancels
    std::vector<Call> calls;
    std::function<void()> onShow;

  private:
    QString answer(Call call) {
        calls.push_back(std::move(call));
        if (onShow) onShow();
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
};

class RecordingDesktop final : public DesktopServices {
  public:
    void startOpening(const QUrl& url) override {
        opened.push_back(url);
        started.push_back(url);
    }
    std::vector<QUrl> opened;
    std::vector<QUrl> started;  // of those, the ones nobody waited for
};

class FixedRandom final : public RandomSource {
  public:
    double nextUnit() override { return value; }
    double value = 0.5;
};

class RecordingEnder final : public ProcessEnder {
  public:
    void endProcess(int exitCode) override { exitCodes.push_back(exitCode); }
    std::vector<int> exitCodes;
};

// The real decoding layer, with version, initialisation and release scripted.
class ScriptedAudio final : public ForwardingAudio {
  public:
    using ForwardingAudio::ForwardingAudio;

    DWORD BASS_GetVersion() override {
        calls << QStringLiteral("GetVersion");
        if (versionFails) {
            throw RuntimeFailure(errnum::kFileNotFound, QStringLiteral("File not found: bass"));
        }
        return version;
    }
    BOOL BASS_SetConfig(DWORD option, DWORD value) override {
        calls << QStringLiteral("SetConfig %1 %2").arg(option).arg(value);
        return ForwardingAudio::BASS_SetConfig(option, value);
    }
    BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid) override {
        calls << QStringLiteral("Init %1 %2 %3 %4")
                     .arg(device)
                     .arg(freq)
                     .arg(flags)
                     .arg(clsid == nullptr ? QStringLiteral("null") : QStringLiteral("clsid"));
        initWindow = win;
        if (!initSucceeds) return 0;
        return ForwardingAudio::BASS_Init(device, freq, flags, win, clsid);
    }
    BOOL BASS_Free() override {
        calls << QStringLiteral("Free");
        if (freeFails) {
            throw RuntimeFailure(errnum::kPathFileAccessError, QStringLiteral("Free failed"));
        }
        return ForwardingAudio::BASS_Free();
    }

    DWORD version = (kBassInterfaceVersion << 16) | 0x0011;
    bool versionFails = false;
    bool initSucceeds = true;
    bool freeFails = false;
    void* initWindow = nullptr;
    QStringList calls;
};

// Handles the window's events like the real loop and lets a test look in at
// every yield of a running job.
class WatchingPump final : public EventPump {
  public:
    void yieldOnce() override {
        qt.yieldOnce();
        if (onYield) onYield();
    }
    void waitForEvents(double maxSeconds) override {
        qt.waitForEvents(std::min(maxSeconds, 0.01));
        if (onYield) onYield();
    }
    QtEventPump qt;
    std::function<void()> onYield;
};

// Every service the main window asks of the outside world, as doubles: the
// machine's own files (failing where a test says), the Qt event loop and the
// steady clock unless a test brings its own.
struct WindowRig {
    Form1Services services(const QString& programFolder, const QString& temporaryBase,
                           EventPump* pump = nullptr, Clock* clock = nullptr,
                           SettingsStore* store = nullptr) {
        EventPump& pumpUsed = pump != nullptr ? *pump : qtPump;
        Clock& clockUsed = clock != nullptr ? *clock : steadyClock;
        const auto startMixing = [this, &jobPump = pumpUsed, &jobClock = clockUsed, programFolder,
                                  temporaryBase](const JobWindowParts& window) {
            return std::make_unique<MixingJob>(JobServices{
                window.window, window.dialog, window.progress, messages, jobPump, jobClock,
                window.converter, files, window.location, programFolder, temporaryBase});
        };
        return Form1Services{.messages = messages,
                             .chooser = chooser,
                             .settings = store != nullptr ? *store : settings,
                             .desktop = desktop,
                             .random = random,
                             .ender = ender,
                             .audio = audio,
                             .pump = pumpUsed,
                             .clock = clockUsed,
                             .files = files,
                             .makeJob = startMixing,
                             .programFolder = programFolder};
    }

    WindowMessages messages;
    ScriptedChooser chooser;
    MemorySettings settings;
    RecordingDesktop desktop;
    FixedRandom random;
    RecordingEnder ender;
    FailingFiles files;
    ScriptedAudio audio{&files};
    QtEventPump qtPump;
    SteadyClock steadyClock;
};

}  // namespace duetwave::testing
