// The start-up module "Main": the optional skin and its calls on the skin
// framework, the rare visit to the home page, and the hand cursor file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <vector>

#include "core/floor/failure.h"
#include "gui/desktop.h"
#include "gui/mainmodule.h"
#include "gui/maker.h"
#include "gui/stylesheetskin.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/windowfakes.h"

namespace duetwave {
namespace {

// A main window as its definition leaves it: white, with one control of each
// kind the skin step looks at and one it leaves alone.
class WhiteWindow {
  public:
    // The window is named Form1 because ApplySkin's final recorded call names the window it
    // applies to; the white Window and Base colours let tests see whether the skin changed
    // anything.
    WhiteWindow() {
        window.setObjectName(QStringLiteral("Form1"));
        QPalette white = window.palette();
        white.setColor(QPalette::Window, Qt::white);
        white.setColor(QPalette::Base, Qt::white);
        window.setPalette(white);
        // Each control is parented to the window, which owns and deletes it, so the raw pointers
        // are valid for as long as the window exists.
        frame = new QGroupBox(QStringLiteral("Frame1"), &window);
        check = new QCheckBox(QStringLiteral("Check"), frame);
        radio = new QRadioButton(QStringLiteral("Option"), &window);
        label = new QLabel(QStringLiteral("Label"), &window);
        edit = new QLineEdit(&window);
    }
    // These are the controls ApplySkin must repaint; the line edit is not in the list, and the
    // first test checks that its Base stays white.
    std::vector<QWidget*> framedControls() const { return {&window, frame, check, radio, label}; }

    // mutable so that the const framedControls can return &window as a non-const pointer.
    mutable QWidget window;
    QGroupBox* frame;
    QCheckBox* check;
    QRadioButton* radio;
    QLabel* label;
    QLineEdit* edit;
};

// The example skin is read from the source tree named by DUETWAVE_SOURCE_DIR.
QString exampleSkin() {
    return qEnvironmentVariable("DUETWAVE_SOURCE_DIR") +
           QStringLiteral("/tests/data/example-skin.cjs");
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    // A file that cannot be opened yields an empty array, so the comparison fails without
    // throwing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ApplySkin reads x/o.cjs under the program folder; the window's style sheet becomes the file's
// bytes, and each framed control takes the application's button colour with auto-fill turned on.
TEST(ApplySkin, WithTheSkinFileTheWindowTakesButtonFaceAndTheFiveCallsComeInOrder) {
    QTemporaryDir programFolder;
    ASSERT_TRUE(QDir(programFolder.path()).mkdir(QStringLiteral("x")));
    const QString skinPath = programFolder.filePath(QStringLiteral("x/o.cjs"));
    ASSERT_TRUE(QFile::copy(exampleSkin(), skinPath));
    WhiteWindow form;
    testing::RecordingSkinFramework skin;

    Main::ApplySkin(form.window, skin, programFolder.path());

    // The fake records each call as text; the test checks both the order of the calls and their
    // arguments, with the load path in native separators.
    EXPECT_EQ(skin.calls,
              (QStringList{QStringLiteral("2 load ") + QDir::toNativeSeparators(skinPath),
                           QStringLiteral("1 get"), QStringLiteral("1 set 1"),
                           QStringLiteral("5 set true"), QStringLiteral("10 set true"),
                           QStringLiteral("3 apply Form1")}));
    EXPECT_EQ(form.window.styleSheet().toUtf8(), readAll(exampleSkin()));
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    // If the platform's button face were white, the palette checks could not tell a change from no
    // change, so the test stops here.
    ASSERT_NE(buttonFace, QColor(Qt::white));
    for (QWidget* control : form.framedControls()) {
        SCOPED_TRACE(control->metaObject()->className());
        EXPECT_EQ(control->palette().color(control->backgroundRole()), buttonFace);
        EXPECT_TRUE(control->autoFillBackground());
    }
    EXPECT_EQ(form.edit->palette().color(QPalette::Base), QColor(Qt::white));
}

// Options read back as 6 are written as 7: the get is followed by a set with bit 1 added, 6 | 1 =
// 7, which keeps bits 2 and 4.
TEST(ApplySkin, TheOptionFlagsKeepTheirOtherBits) {
    QTemporaryDir programFolder;
    ASSERT_TRUE(QDir(programFolder.path()).mkdir(QStringLiteral("x")));
    testing::writeAll(programFolder.filePath(QStringLiteral("x/o.cjs")), "QLabel { color: red; }");
    WhiteWindow form;
    testing::RecordingSkinFramework skin;
    skin.setOptions(6);
    Main::ApplySkin(form.window, skin, programFolder.path());
    EXPECT_TRUE(skin.calls.contains(QStringLiteral("1 set 7")));
}

// Three cases run: no x folder, o.cjs as a directory, and only o.cjs.bak present; each leaves no
// calls, no style sheet, a white window and a label that is not auto-filled.
TEST(ApplySkin, WithoutAnOrdinarySkinFileNothingIsCalledAndTheWindowStaysWhite) {
    QTemporaryDir programFolder;
    const auto expectUntouched = [&](const char* situation) {
        SCOPED_TRACE(situation);
        WhiteWindow form;
        testing::RecordingSkinFramework skin;
        Main::ApplySkin(form.window, skin, programFolder.path());
        EXPECT_TRUE(skin.calls.isEmpty());
        EXPECT_TRUE(form.window.styleSheet().isEmpty());
        EXPECT_EQ(form.window.palette().color(QPalette::Window), QColor(Qt::white));
        EXPECT_FALSE(form.label->autoFillBackground());
    };
    expectUntouched("no folder x");
    ASSERT_TRUE(QDir(programFolder.path()).mkpath(QStringLiteral("x/o.cjs")));
    expectUntouched("o.cjs is a folder");
    // rmdir removes only the o.cjs leaf, which leaves x in place for the next case.
    ASSERT_TRUE(QDir(programFolder.path()).rmdir(QStringLiteral("x/o.cjs")));
    testing::writeAll(programFolder.filePath(QStringLiteral("x/o.cjs.bak")), "QWidget {}");
    expectUntouched("only a similar name");
}

// Returns the same value on every draw and counts how many draws were made.
class ScriptedRandom final : public RandomSource {
  public:
    explicit ScriptedRandom(double value) : value_(value) {}
    double nextUnit() override {
        ++draws;
        return value_;
    }
    int draws = 0;

  private:
    double value_;
};

// The rows bracket the opening range: 0.06 and 0.0699 open the page, 0.05 and 0.07 on either side
// do not, and neither do the extremes 0.0 and 0.99999.
TEST(OpenHomePageAtRandom, OpensTheHomePageOnlyWhenTheDrawGivesSeven) {
    struct Row {
        double draw;
        bool opens;
    };
    const QUrl homePage = maker::homePage(QStringLiteral("/usr/lib/duetwave"));
    for (const Row row : {Row{0.06, true}, Row{0.0699, true}, Row{0.05, false}, Row{0.07, false},
                          Row{0.0, false}, Row{0.99999, false}}) {
        SCOPED_TRACE(row.draw);
        ScriptedRandom random(row.draw);
        testing::RecordingDesktop desktop;
        Main::OpenHomePageAtRandom(random, desktop, homePage);
        // Exactly one draw per call, whether or not the page opens.
        EXPECT_EQ(random.draws, 1);
        // Opened without waiting: start-up never stalls on the browser.
        EXPECT_EQ(desktop.started, row.opens ? std::vector<QUrl>{homePage} : std::vector<QUrl>{});
        // Every URL opened must also be one that was started, so the two lists match.
        EXPECT_EQ(desktop.opened, desktop.started);
    }
}

// Both addresses must be local files beside the program, each a full HTML page with its pictures
// embedded as base64 data and no links into a docs folder.
TEST(MakersAddresses, TheHomeAndContactPageIsTheManualBesideTheProgramMadeFromTheReadme) {
    const QString programFolder = qEnvironmentVariable("DUETWAVE_PROGRAM_DIR");
    for (const QUrl& page : {maker::homePage(programFolder), maker::contactPage(programFolder)}) {
        SCOPED_TRACE(page.toString().toStdString());
        ASSERT_TRUE(page.isLocalFile());
        const QByteArray manual = readAll(page.toLocalFile());
        EXPECT_TRUE(manual.startsWith("<!DOCTYPE html>")) << manual.left(80).toStdString();
        EXPECT_TRUE(manual.contains("<h2>Using the window</h2>"));
        EXPECT_TRUE(manual.contains("src=\"data:image/png;base64,")) << "the pictures inside";
        EXPECT_FALSE(manual.contains("src=\"docs/"));
    }
}

QString shippedCursor() {
    return qEnvironmentVariable("DUETWAVE_PROGRAM_DIR") + QStringLiteral("/HAND-M.CUR");
}

// Qt's own reader must read the shipped file as a 32 by 32 picture, and LoadCursorFile must report
// the hotspot at (11, 1).
TEST(HandCursor, TheShippedCursorLoadsInQtWithItsHotspotOnTheFingertip) {
    QImageReader reader(shippedCursor());
    const QImage picture = reader.read();
    ASSERT_FALSE(picture.isNull()) << qPrintable(reader.errorString());
    EXPECT_EQ(picture.size(), QSize(32, 32));

    const QCursor cursor = Main::LoadCursorFile(shippedCursor());
    EXPECT_EQ(cursor.hotSpot(), QPoint(11, 1));
    const QImage drawn = cursor.pixmap().toImage();
    // The tip is drawn there, and nothing above it.
    EXPECT_GT(qAlpha(drawn.pixel(cursor.hotSpot())), 128);
    // The pixel directly above the hotspot and the top-left corner are fully transparent.
    EXPECT_EQ(qAlpha(drawn.pixel(11, 0)), 0);
    EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0);
}

// DUETWAVE_WINDOWS_ICON is a path set at build time; every entry must be square, transparent at
// the top-left and opaque in the centre, and the sizes must be 16, 24, 32, 48 and 256 in that
// order.
TEST(WindowsIcon, TheProgramsIconHoldsEachSizeWindowsShowsWithItsCornersClear) {
    QImageReader reader(QStringLiteral(DUETWAVE_WINDOWS_ICON));
    std::vector<int> sizes;
    for (int entry = 0; entry < reader.imageCount(); ++entry) {
        ASSERT_TRUE(reader.jumpToImage(entry));
        const QImage picture = reader.read();
        ASSERT_FALSE(picture.isNull()) << entry << ": " << qPrintable(reader.errorString());
        EXPECT_EQ(picture.width(), picture.height());
        sizes.push_back(picture.width());
        // The rounded tile: see-through corners, a solid middle.
        EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0) << picture.width();
        EXPECT_EQ(qAlpha(picture.pixel(picture.width() / 2, picture.height() / 2)), 255)
            << picture.width();
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 256}));
}

// A missing file must fail with errnum::kFileNotFound; a text file with a cursor name only has to
// raise some RuntimeFailure.
TEST(HandCursor, AMissingFileOrAFileThatIsNoPictureFails) {
    QTemporaryDir folder;
    try {
        Main::LoadCursorFile(folder.filePath(QStringLiteral("HAND-M.CUR")));
        ADD_FAILURE() << "no failure";
    } catch (const RuntimeFailure& failure) {
        EXPECT_EQ(failure.number(), errnum::kFileNotFound);
    }
    const QString text = folder.filePath(QStringLiteral("text.cur"));
    testing::writeAll(text, "not a cursor at all, only some words");
    EXPECT_THROW(Main::LoadCursorFile(text), RuntimeFailure);
}

}  // namespace
}  // namespace duetwave
