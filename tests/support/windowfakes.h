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

#include "app/desktop.h"
#include "app/eventpump.h"
#include "app/failure.h"
#include "mixing/bass.h"
#include "ui/commondialog.h"

namespace duetwave::testing {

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
    bool openUrl(const QUrl& url) override {
        opened.push_back(url);
        return accept;
    }
    std::vector<QUrl> opened;
    bool accept = true;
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
class ScriptedAudio final : public AudioLibrary {
  public:
    DWORD BASS_GetVersion() override {
        calls << QStringLiteral("GetVersion");
        if (versionFails) {
            throw RuntimeFailure(errnum::kFileNotFound, QStringLiteral("File not found: bass"));
        }
        return version;
    }
    BOOL BASS_SetConfig(DWORD option, DWORD value) override {
        calls << QStringLiteral("SetConfig %1 %2").arg(option).arg(value);
        return real->BASS_SetConfig(option, value);
    }
    BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid) override {
        calls << QStringLiteral("Init %1 %2 %3 %4")
                     .arg(device)
                     .arg(freq)
                     .arg(flags)
                     .arg(clsid == nullptr ? QStringLiteral("null") : QStringLiteral("clsid"));
        initWindow = win;
        if (!initSucceeds) return 0;
        return real->BASS_Init(device, freq, flags, win, clsid);
    }
    BOOL BASS_Free() override {
        calls << QStringLiteral("Free");
        if (freeFails) {
            throw RuntimeFailure(errnum::kPathFileAccessError, QStringLiteral("Free failed"));
        }
        return real->BASS_Free();
    }
    int BASS_ErrorGetCode() override { return real->BASS_ErrorGetCode(); }
    HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                  DWORD flags) override {
        return real->BASS_StreamCreateFile(mem, file, offset, length, flags);
    }
    HMUSIC BASS_MusicLoad(BOOL mem, const void* file, QWORD offset, DWORD length, DWORD flags,
                          DWORD freq) override {
        return real->BASS_MusicLoad(mem, file, offset, length, flags, freq);
    }
    QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) override {
        return real->BASS_ChannelGetLength(handle, mode);
    }
    BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info) override {
        return real->BASS_ChannelGetInfo(handle, info);
    }
    DWORD BASS_ChannelIsActive(DWORD handle) override { return real->BASS_ChannelIsActive(handle); }
    DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) override {
        return real->BASS_ChannelGetData(handle, buffer, length);
    }
    QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) override {
        return real->BASS_ChannelGetPosition(handle, mode);
    }
    BOOL BASS_ChannelFree(DWORD handle) override { return real->BASS_ChannelFree(handle); }

    DWORD version = (kBassInterfaceVersion << 16) | 0x0011;
    bool versionFails = false;
    bool initSucceeds = true;
    bool freeFails = false;
    void* initWindow = nullptr;
    QStringList calls;
    std::unique_ptr<AudioLibrary> real = makeDecodingLayer();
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

}  // namespace duetwave::testing
