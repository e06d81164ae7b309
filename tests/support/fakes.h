// Test doubles for the program's outside world: message boxes, the event
// loop, the clock, the progress bar and the file dialog.
#pragma once

#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "core/floor/eventpump.h"
#include "core/floor/messages.h"
#include "core/pipeline/progressdisplay.h"
#include "job/filedialog.h"
#include "job/mixingjob.h"
#include "tests/support/printing.h"

namespace duetwave::testing {

struct ShownMessage {
    QString text;
    MessageStyle style;
    QString caption;  // as shown: the application title when none was given
};

// Records what is shown, in order. A failure is kept as the core hands it up
// and listed with the messages as a shell presents it; by default its
// description, as an exclamation.
class RecordingMessageSink : public MessageSink {
  public:
    void showMessage(const QString& text, MessageStyle style, const QString& caption) override {
        record({text, style, captionOrTitle(caption)});
    }
    void showFailure(const FailureReport& report) override {
        failures.push_back(report);
        record(presentFailure
                   ? presentFailure(report)
                   : ShownMessage{report.description, MessageStyle::Exclamation, QString()});
    }
    QStringList texts() const {
        QStringList all;
        for (const auto& m : messages) all << m.text;
        return all;
    }
    std::vector<ShownMessage> messages;
    std::vector<FailureReport> failures;
    std::function<void(const ShownMessage&)> onShow;
    std::function<ShownMessage(const FailureReport&)> presentFailure;

  private:
    void record(const ShownMessage& message) {
        messages.push_back(message);
        if (onShow) onShow(messages.back());
    }
};

class CountingEventPump final : public EventPump {
  public:
    void yieldOnce() override {
        ++yields;
        if (onYield) onYield();
    }
    void waitForEvents(double maxSeconds) override {
        ++waits;
        waitedSeconds += maxSeconds;
        if (onYield) onYield();
    }
    int yields = 0;
    int waits = 0;
    double waitedSeconds = 0;
    std::function<void()> onYield;
};

// A clock that moves only when told to, or by a fixed step on every reading.
class FakeClock final : public Clock {
  public:
    double secondsNow() override {
        const double now = seconds;
        seconds += stepPerReading;
        return now;
    }
    double seconds = 1000.0;
    double stepPerReading = 0.0;
};

// Records every value and text the stages set; refuses values outside 0..100
// as the real bar does.
class RecordingProgress final : public ProgressDisplay {
  public:
    void setValue(int v) override {
        attemptedValues.push_back(v);
        if (onValue) onValue();
        checkProgressValue(v);
        value = v;
    }
    void setText(const QString& t) override {
        texts << t;
        text = t;
    }
    void setMember2(int v) override { member2Values.push_back(v); }

    int value = 0;
    QString text = QString::fromLatin1(kProgressRestText);
    std::vector<int> attemptedValues;
    QStringList texts;
    std::vector<int> member2Values;
    std::function<void()> onValue;
};

// The window's paths and pointer, as the mixing job borrows them.
class FakeJobWindow final : public JobWindow {
  public:
    FakeJobWindow() = default;
    FakeJobWindow(QString firstPath, QString secondPath)
        : first(std::move(firstPath)), second(std::move(secondPath)) {}
    QString firstInputPath() override { return first; }
    QString secondInputPath() override { return second; }
    void setMousePointer(int shape) override { pointerShapes.push_back(shape); }
    QString first, second;
    std::vector<int> pointerShapes;
};

// A file dialog whose user gives the scripted answer (empty = cancel).
class ScriptedFileDialog final : public FileDialog {
  public:
    void setFileName(const QString& name) override { fileName_ = name; }
    QString fileName() const override { return fileName_; }
    void setDialogTitle(const QString& t) override { title = t; }
    void setFilter(const QString& f) override { filter = f; }
    void showOpen() override { answer("open"); }
    void showSave() override { answer("save"); }

    QStringList answers;  // taken in order; an empty answer is a cancel
    QStringList shown;    // "open"/"save", in order
    QString title;
    QString filter;

  private:
    void answer(const char* kind) {
        shown << QString::fromLatin1(kind);
        fileName_ = answers.isEmpty() ? QString() : answers.takeFirst();
    }
    QString fileName_;
};

// An environment variable set for as long as this lives, then as it was
// (unset where it was unset).
class ScopedEnvironmentVariable {
  public:
    ScopedEnvironmentVariable(const char* name, const QByteArray& value)
        : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), before_(qgetenv(name)) {
        qputenv(name_, value);
    }
    ~ScopedEnvironmentVariable() {
        if (wasSet_) {
            qputenv(name_, before_);
        } else {
            qunsetenv(name_);
        }
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

  private:
    const char* name_;
    bool wasSet_;
    QByteArray before_;
};

// HOME, and with it the Music folder, at a folder of the test's own.
class ScopedHome final : public ScopedEnvironmentVariable {
  public:
    explicit ScopedHome(const QString& folder)
        : ScopedEnvironmentVariable("HOME", QFile::encodeName(folder)) {}
};

}  // namespace duetwave::testing
