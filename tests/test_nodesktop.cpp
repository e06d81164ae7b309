// The window program where no window can be opened: it must say what to do and
// exit 1, never abort with a core dump; where a platform is there, it starts.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

namespace duetwave {
namespace {

// Each test launches duetwave with an environment it builds and checks how the program ends; the
// destructor stops a program still running, as the offscreen test leaves it.
class WindowProgram : public ::testing::Test {
  protected:
    // The environment of a machine without any desktop, with fresh settings.
    QProcessEnvironment withoutDesktop() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without these variables Qt finds no display and no forced platform, and
        // QT_FATAL_WARNINGS is dropped so that a Qt warning cannot turn into an abort.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                 "XDG_SESSION_TYPE", "QT_FATAL_WARNINGS"})
            environment.remove(QString::fromLatin1(name));
        // Both folders point into the fixture's temporary folder, so the run never touches the
        // user's settings and the folder is deleted with the fixture.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settings.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), settings.path());
        return environment;
    }
    void start(const QProcessEnvironment& environment) {
        program.setProcessEnvironment(environment);
        program.start(qEnvironmentVariable("DUETWAVE_PROGRAM_DIR") + QStringLiteral("/duetwave"),
                      QStringList());
        ASSERT_TRUE(program.waitForStarted(10000));
    }
    void expectTheWaysOn() {
        ASSERT_TRUE(program.waitForFinished(30000));
        const QString said = QString::fromLocal8Bit(program.readAllStandardError());
        // A crash or abort shows as CrashExit, so NormalExit with code 1 means the program chose
        // to exit.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << said.toStdString();
        EXPECT_EQ(program.exitCode(), 1) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("needs a graphical desktop")))
            << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("xvfb-run -a duetwave"))) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("duetwave-mix"))) << said.toStdString();
        // The text must be the program's own advice, not Qt's stock suggestion to reinstall.
        EXPECT_FALSE(said.contains(QStringLiteral("Reinstalling"))) << said.toStdString();
    }
    ~WindowProgram() override {
        // Only a program still running is killed, then waited for, so no process outlives its
        // test.
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10000);
        }
    }

    QTemporaryDir settings;
    QProcess program;
};

TEST_F(WindowProgram, WithoutAnyDisplayNamesTheWaysOnAndExitsOne) {
    start(withoutDesktop());
    expectTheWaysOn();
}

TEST_F(WindowProgram, WithADisplayThatIsNotThereNamesTheWaysOnAndExitsOne) {
    QProcessEnvironment environment = withoutDesktop();
    // A display number with no server behind it, so connecting fails instead of finding no display
    // set.
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":32123"));
    start(environment);
    expectTheWaysOn();
}

TEST_F(WindowProgram, OnAPlatformThatNeedsNoDisplayItStartsAndKeepsRunning) {
    QProcessEnvironment environment = withoutDesktop();
    // The offscreen platform needs no display; still running after two seconds counts as started.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    start(environment);
    EXPECT_FALSE(program.waitForFinished(2000))
        << QString::fromLocal8Bit(program.readAllStandardError()).toStdString();
}

}  // namespace
}  // namespace duetwave
