// The splash window: when it shows, which picture, its geometry in twips, its
// wait on the clock, and the check box that switches it off.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <memory>

#include "core/floor/failure.h"
#include "core/floor/pathnames.h"
#include "gui/splash.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/fakes.h"
#include "tests/support/fileattributes.h"
#include "tests/support/settingsfakes.h"

namespace duetwave {
namespace {

using testing::CountingEventPump;
using testing::FakeClock;
using testing::MemorySettings;
using testing::RecordingMessageSink;

class SplashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every later path is built inside this folder, so no test can run if the temporary
        // directory could not be made.
        ASSERT_TRUE(programFolder.isValid());
        // Each wait moves the clock half a second, so waits count the time.
        pump.onYield = [this] {
            clock.seconds += 0.5;
            // visibleWaits only counts yields while a splash exists and is showing; tests compare
            // it with pump.waits to show the window stayed up through the whole wait.
            if (splash && splash->isVisible()) ++visibleWaits;
            // duringWait lets a test act from inside the wait loop while the window is up, for
            // example to click the check box.
            if (duringWait) duringWait();
        };
    }

    // Splash looks for its pictures in the "Splash" subfolder of the program folder passed to its
    // constructor.
    QString splashFolder() const { return programFolder.filePath(QStringLiteral("Splash")); }

    void addPicture(const QString& name, int widthPixels, int heightPixels,
                    QColor colour = Qt::red) {
        // mkpath also succeeds when the folder is already there, so a test can add several
        // pictures in turn.
        ASSERT_TRUE(QDir().mkpath(splashFolder()));
        QImage picture(widthPixels, heightPixels, QImage::Format_RGB32);
        picture.fill(colour);
        ASSERT_TRUE(picture.save(splashFolder() + QLatin1Char('/') + name, "PNG"));
    }

    Splash& makeSplash() {
        // The new Splash is built before the old one is released, so two exist for a moment;
        // splash always ends up pointing at the newest, which is the one onYield checks.
        splash = std::make_unique<Splash>(settings, messages, clock, pump, programFolder.path());
        return *splash;
    }

    // The folder and everything written into it are removed when the fixture is destroyed.
    QTemporaryDir programFolder;
    MemorySettings settings;
    RecordingMessageSink messages;
    FakeClock clock;
    CountingEventPump pump;
    std::unique_ptr<Splash> splash;
    // Tests that show the splash more than once reset this between shows.
    int visibleWaits = 0;
    std::function<void()> duringWait;
};

// A missing switch and any text that reads as zero, including padded " 0 " and "0.0", show the
// splash; once SplashShow returns, the window is hidden again.
TEST_F(SplashTest, ShowsWhenTheSwitchIsMissingOrZero) {
    addPicture(QStringLiteral("a.png"), 40, 30);
    makeSplash().SplashShow();  // first start: no switch stored
    EXPECT_GT(visibleWaits, 0);
    for (const char* stored : {"0", " 0 ", "0.0"}) {
        SCOPED_TRACE(stored);
        settings.values[QStringLiteral("ShowAgain")] = QString::fromLatin1(stored);
        visibleWaits = 0;
        makeSplash().SplashShow();
        EXPECT_GT(visibleWaits, 0);
        EXPECT_FALSE(splash->isVisible());
    }
}

// Any non-zero number, whether negative or a fraction, skips the splash entirely: the pump is
// never touched and Image1 never gets a picture.
TEST_F(SplashTest, AnyOtherNumberSkipsItWithoutShowingOrWaiting) {
    addPicture(QStringLiteral("a.png"), 40, 30);
    for (const char* stored : {"1", "-1", "2", "0.5"}) {
        SCOPED_TRACE(stored);
        settings.values[QStringLiteral("ShowAgain")] = QString::fromLatin1(stored);
        makeSplash().SplashShow();
        EXPECT_EQ(pump.waits + pump.yields, 0);
        // A null picture shows that no picture was loaded.
        EXPECT_TRUE(splash->Image1().picture().isNull());
    }
}

// Text that does not parse as a number, including an empty string, trailing letters and "nan",
// raises RuntimeFailure 13 "Type mismatch" before any wait starts.
TEST_F(SplashTest, ASwitchThatIsNoNumberFailsWithTypeMismatchBeforeShowing) {
    addPicture(QStringLiteral("a.png"), 40, 30);
    for (const char* stored : {"abc", "", "1x", "nan"}) {
        SCOPED_TRACE(stored);
        settings.values[QStringLiteral("ShowAgain")] = QString::fromLatin1(stored);
        try {
            makeSplash().SplashShow();
            ADD_FAILURE() << "no failure";
        } catch (const RuntimeFailure& failure) {
            EXPECT_EQ(failure.number(), 13);
            EXPECT_EQ(failure.description(), QStringLiteral("Type mismatch"));
        }
        EXPECT_EQ(pump.waits, 0);
    }
}

// When the only file in the folder is not a picture, SplashShow throws before it waits or shows
// the window.
TEST_F(SplashTest, AFirstFileThatIsNoPictureFailsAndNothingIsShown) {
    ASSERT_TRUE(QDir().mkpath(splashFolder()));
    testing::writeAll(splashFolder() + QStringLiteral("/readme.txt"), "not a picture");
    EXPECT_THROW(makeSplash().SplashShow(), RuntimeFailure);
    EXPECT_EQ(pump.waits, 0);
    EXPECT_FALSE(splash->isVisible());
}

// Subfolders, even one named like a picture, and hidden or system files do not count; with no
// candidate left, SplashShow returns without waiting and without a message.
TEST_F(SplashTest, NoFolderAnEmptyFolderOrOnlyHiddenFilesAndFoldersShowNothingQuietly) {
    makeSplash().SplashShow();  // no folder
    ASSERT_TRUE(QDir().mkpath(splashFolder() + QStringLiteral("/sub.png")));
    makeSplash().SplashShow();  // only a folder
    addPicture(QStringLiteral(".hidden.png"), 40, 30);
    ASSERT_TRUE(testing::markHidden(splashFolder() + QStringLiteral("/.hidden.png")));
    makeSplash().SplashShow();  // only a hidden picture
    addPicture(QStringLiteral("system.png"), 40, 30);
    // markSystem returns false where the attribute cannot be set, so this step only runs where it
    // means something.
    if (testing::markSystem(splashFolder() + QStringLiteral("/system.png"))) {
        makeSplash().SplashShow();  // and a system file, on Windows
    }
    EXPECT_EQ(pump.waits + pump.yields, 0);
    EXPECT_TRUE(messages.messages.empty());
}

// The first by name on Linux; Windows lists in the file system's order.
TEST_F(SplashTest, OfSeveralPicturesEveryStartShowsTheSameFirstOne) {
    addPicture(QStringLiteral("c.png"), 30, 30);
    addPicture(QStringLiteral("a.png"), 20, 10);
    addPicture(QStringLiteral("b.png"), 10, 20);
    makeSplash().SplashShow();
    const QSize first = splash->Image1().picture().size();
    // Only with POSIX paths is the first file by name certain, so a.png at 20 by 10 is expected
    // there; elsewhere the test only checks that later starts agree.
    if (kNativePathStyle == PathStyle::Posix) {
        EXPECT_EQ(first, QSize(20, 10));
    }
    for (int start = 0; start < 2; ++start) {
        makeSplash().SplashShow();
        EXPECT_EQ(splash->Image1().picture().size(), first);
    }
}

// At 15 twips a pixel, 300 pixels give 4500 twips across; the 200 picture rows give 3000 twips
// plus a 300-twip strip, so the window is 3300 twips, or 300 by 220 pixels.
TEST_F(SplashTest, APictureOf300By200PixelsGivesTheWindowAndControlsTheirTwips) {
    addPicture(QStringLiteral("a.png"), 300, 200);
    Splash& shown = makeSplash();
    shown.SplashShow();

    EXPECT_EQ(shown.sizeTwips(), QSize(4500, 3300));
    EXPECT_EQ(shown.size(), QSize(300, 220));
    EXPECT_EQ(shown.windowTitle(), QStringLiteral("Duetwave"));
    EXPECT_EQ(shown.Image1().twips(), QRect(0, 0, 4500, 3300));
    EXPECT_EQ(shown.Image1().picture().size(), QSize(300, 200));
    // The check box's top at 2905 lies above the picture's 3000-twip bottom, and its bottom at
    // 2905 + 375 = 3280 stays inside the 3300-twip window.
    EXPECT_EQ(shown.check1Twips(), QRect(120, 2905, 4215, 375));

    // A frame line missing from the window gives an empty QRect, so the comparison fails instead
    // of dereferencing null.
    const auto ends = [&](int number) {
        const SplashLine* frameLine =
            shown.findChild<SplashLine*>(QStringLiteral("Line%1").arg(number));
        return frameLine ? QRect(QPoint(frameLine->x1Twips(), frameLine->y1Twips()),
                                 QPoint(frameLine->x2Twips(), frameLine->y2Twips()))
                         : QRect();
    };
    EXPECT_EQ(ends(1), QRect(QPoint(0, 0), QPoint(0, 10000)));
    EXPECT_EQ(ends(2), QRect(QPoint(0, 0), QPoint(10000, 0)));
    EXPECT_EQ(ends(3), QRect(QPoint(4490, 0), QPoint(4490, 10000)));
    EXPECT_EQ(ends(4), QRect(QPoint(0, 3290), QPoint(10000, 3290)));
}

// The grabbed image shows the four lines land on columns 0 and 299 and rows 0 and 219, in the
// palette's WindowText colour.
TEST_F(SplashTest, TheFrameFallsOnTheOutermostPixelsAndThePictureIsNotStretched) {
    addPicture(QStringLiteral("a.png"), 300, 200, Qt::red);
    Splash& shown = makeSplash();
    shown.SplashShow();
    const QImage drawn = shown.grab().toImage();
    ASSERT_EQ(drawn.size(), QSize(300, 220));
    const QRgb lineColour = shown.palette().color(QPalette::WindowText).rgb();
    EXPECT_EQ(drawn.pixel(0, 100), lineColour);
    EXPECT_EQ(drawn.pixel(150, 0), lineColour);
    EXPECT_EQ(drawn.pixel(299, 100), lineColour);
    EXPECT_EQ(drawn.pixel(150, 219), lineColour);
    // The centre keeps the picture's red while (298, 210), below the 200-pixel picture, is white,
    // so the picture is drawn at its own size and not stretched to 220 rows.
    EXPECT_EQ(drawn.pixel(150, 100), QColor(Qt::red).rgb());
    EXPECT_EQ(drawn.pixel(298, 210), QColor(Qt::white).rgb());  // below the picture
    const QRect check = shown.Check1().geometry();
    EXPECT_EQ(drawn.pixel(check.right() - 2, check.center().y()), QColor(Qt::white).rgb());
}

TEST_F(SplashTest, StaysUpForItsSecondsOnTheClockThenHidesWithoutBeingDestroyed) {
    addPicture(QStringLiteral("a.png"), 40, 30);
    QPointer<Splash> shown = &makeSplash();
    shown->SplashShow();
#ifdef DUETWAVE_DEV_SPLASH_WAIT
    EXPECT_EQ(splashSeconds(), 0.4);
#else
    EXPECT_EQ(splashSeconds(), 4.0);
#endif
    // Half a second per wait: the whole time, visible throughout.
    EXPECT_EQ(pump.waits, static_cast<int>(std::ceil(splashSeconds() / 0.5)));
    // That is 4.0 / 0.5 = 8 waits, or ceil(0.4 / 0.5) = 1, and the window was visible during each
    // of them.
    EXPECT_EQ(visibleWaits, pump.waits);
    // Running deferred deletions would destroy a splash that had called deleteLater and null the
    // QPointer, so a pointer that is still live shows the window was only hidden.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(shown.isNull());
    EXPECT_TRUE(shown->isHidden());
}

// Both clicks happen during the first wait; each one must be written at once, 1 when checked and 0
// when unchecked.
TEST_F(SplashTest, TheCheckBoxStartsUncheckedAndEveryClickIsStoredAtOnce) {
    addPicture(QStringLiteral("a.png"), 300, 200);
    settings.values[QStringLiteral("ShowAgain")] = QStringLiteral("0");
    QStringList writesAfterEachClick;
    bool startedUnchecked = false;
    duringWait = [&] {
        // Only the first wait acts, so later yields do not click again.
        if (pump.waits != 1) return;
        QCheckBox& check = splash->Check1();
        startedUnchecked = !check.isChecked();
        EXPECT_EQ(check.text(), QStringLiteral("Hide this at next startup"));
        EXPECT_TRUE(check.font().bold());
        EXPECT_EQ(check.font().pointSize(), 9);
        check.click();
        writesAfterEachClick << settings.writes.join(QLatin1Char(','));
        check.click();
        writesAfterEachClick << settings.writes.join(QLatin1Char(','));
    };
    makeSplash().SplashShow();
    EXPECT_TRUE(startedUnchecked);
    EXPECT_EQ(writesAfterEachClick, (QStringList{QStringLiteral("ShowAgain=1"),
                                                 QStringLiteral("ShowAgain=1,ShowAgain=0")}));
}

// RefusingSettings makes every write fail; the failure's text reaches the message sink exactly
// once, and SplashShow still finishes with the window hidden.
TEST_F(SplashTest, AClickThatCannotBeStoredIsReportedInsteadOfEndingTheProgram) {
    addPicture(QStringLiteral("a.png"), 40, 30);
    testing::RefusingSettings refusing;
    Splash shown(refusing, messages, clock, pump, programFolder.path());
    // This replaces the fixture's onYield, so visibleWaits is not counted here and the fixture's
    // splash pointer is not used.
    pump.onYield = [&] {
        clock.seconds += 0.5;
        if (pump.waits == 1) shown.Check1().click();
    };
    shown.SplashShow();
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text, QStringLiteral("Permission denied"));
    EXPECT_FALSE(shown.isVisible());
}

// Uses the installed folder from DUETWAVE_PROGRAM_DIR: the shipped 480 by 270 picture gives 7200
// by 4350 twips (270 × 15 + 300).
TEST_F(SplashTest, TheShippedPictureShowsTheWayItIsInstalled) {
    const QString installed = qEnvironmentVariable("DUETWAVE_PROGRAM_DIR");
    ASSERT_FALSE(installed.isEmpty());
    Splash shown(settings, messages, clock, pump, installed);
    shown.SplashShow();
    EXPECT_EQ(shown.Image1().picture().size(), QSize(480, 270));
    EXPECT_EQ(shown.sizeTwips(), QSize(480 * 15, 270 * 15 + 300));
    EXPECT_GT(pump.waits, 0);
}

}  // namespace
}  // namespace duetwave
