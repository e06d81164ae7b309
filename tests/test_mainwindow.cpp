// The main window: its layout, the browse, sample and help buttons, the paths
// kept in the settings store, the pointer rules, start-up and closing.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "core/floor/failure.h"
#include "gui/commondialog.h"
#include "gui/form1.h"
#include "gui/progressbar.h"
#include "gui/pushbutton.h"
#include "gui/qtmessages.h"
#include "gui/splash.h"
#include "gui/windowcolours.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/fakes.h"
#include "tests/support/windowfakes.h"

namespace duetwave {
namespace {

using testing::FixedRandom;
using testing::MemorySettings;
using testing::RecordingDesktop;
using testing::RecordingEnder;
using testing::RecordingMessageSink;
using testing::ScopedHome;
using testing::ScriptedAudio;
using testing::ScriptedChooser;
using testing::WindowMessages;

// The five push buttons by object name; the font test walks them to check that every button shares
// one size and a white button colour.
const char* const kButtons[] = {"PushButton1", "PushButton2", "PushButton3", "PushButton4",
                                "PushButton5"};

// A Windows cursor file: Qt writes the icon, the header then says "cursor" and
// carries the hotspot where an icon has planes and bit count.
void writeCursorFile(const QString& path, QPoint hotspot) {
    // A 32 by 32 picture with an opaque bar on a transparent ground, so that the saved icon has
    // real pixel data for the cursor loader to read.
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter(&picture).fillRect(8, 4, 12, 24, Qt::black);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // ASSERT_TRUE can stop this helper because it returns void; the caller then carries on, and
    // only the missing cursor shows the failure.
    ASSERT_TRUE(picture.save(&buffer, "ico"));
    QByteArray bytes = buffer.data();
    // The icon header is six bytes, and its type word at offset 2 becomes 2. The first directory
    // entry starts at byte 6, so the planes word is at 10 and the bit-count word is at 12. The x
    // and y hotspot go there, low byte first, with the high bytes zeroed. Only hotspots from 0 to
    // 255 can be written this way.
    bytes[2] = 2;
    bytes[10] = static_cast<char>(hotspot.x());
    bytes[11] = 0;
    bytes[12] = static_cast<char>(hotspot.y());
    bytes[13] = 0;
    testing::writeAll(path, bytes);
}

// Each test gets fresh temporary folders for the program and the work area, and the form is built
// over them through the rig's services. Messages, dialogs, settings, audio calls and exit codes
// come back in the rig's recording members and are checked there.
class MainWindow : public ::testing::Test, protected testing::WindowRig {
  protected:
    // The window is destroyed before the start folder is restored. Form_Load makes the program
    // folder current, so restoring it afterwards leaves the next test in the folder it started
    // from.
    void TearDown() override {
        form_.reset();
        QDir::setCurrent(startDirectory_);
    }

    // A second call replaces and destroys the earlier form. With no pump or clock given, the
    // services are built with null for both.
    Form1& makeForm(EventPump* pump = nullptr, Clock* clock = nullptr) {
        form_ = std::make_unique<Form1>(services(programDir.path(), workBase.path(), pump, clock));
        return *form_;
    }

    Form1& shownForm() {
        Form1& form = makeForm();
        form.show();
        // EXPECT rather than ASSERT: gtest's ASSERT macros return from the enclosing function,
        // which cannot happen in one that returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
        return form;
    }

    // Looks a child up by object name anywhere under the form. A missing name throws, and gtest
    // reports the thrown exception as a test failure, because an ASSERT cannot be used in a
    // function that returns a reference.
    template <class Widget>
    Widget& control(const char* name) {
        auto* widget = form_->findChild<Widget*>(QString::fromLatin1(name));
        if (widget == nullptr) {
            throw std::runtime_error(std::string("no control ") + name);
        }
        return *widget;
    }
    // Any number other than 1 selects Text2.
    QLineEdit& text(int number) { return control<QLineEdit>(number == 1 ? "Text1" : "Text2"); }

    QTemporaryDir programDir;
    QTemporaryDir workBase;
    // Owns the window under test, and makeForm replaces it. It is reset in TearDown before the
    // temporary folders are removed.
    std::unique_ptr<Form1> form_;

  private:
    // Captured when the fixture is constructed, before any test body changes the current folder.
    QString startDirectory_ = QDir::currentPath();
};

TEST_F(MainWindow, ControlsSitWhereTheirTwipsPutThemAtFifteenToAPixel) {
    Form1& form = makeForm();
    // The client area is 536 by 266 pixels. For example, 536 times 15 is 8040 twips. Equal minimum
    // and maximum sizes make the window fixed, so it also has no maximise button.
    EXPECT_EQ(form.size(), QSize(536, 266));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    const struct {
        const char* name;
        QRect geometry;
    } rows[] = {
        {"PushButton4", {8, 8, 520, 27}},   {"Frame2", {8, 40, 520, 53}},
        {"Text1", {16, 20, 441, 23}},       {"PushButton1", {464, 20, 40, 23}},
        {"Frame1", {8, 98, 520, 53}},       {"Text2", {16, 20, 441, 23}},
        {"PushButton3", {464, 20, 40, 23}}, {"PushButton5", {8, 160, 520, 27}},
        {"PushButton2", {8, 195, 520, 27}}, {"ProgressBar1", {8, 230, 520, 27}},
    };
    // The boxes and browse buttons have geometries relative to their frame, so both Text rows give
    // the same 16, 20 offset.
    for (const auto& row : rows) {
        EXPECT_EQ(control<QWidget>(row.name).geometry(), row.geometry) << row.name;
    }
    EXPECT_EQ(text(1).parentWidget()->objectName(), QStringLiteral("Frame2"));
    EXPECT_EQ(text(2).parentWidget()->objectName(), QStringLiteral("Frame1"));
    EXPECT_EQ(control<QGroupBox>("Frame2").title(), QStringLiteral("1st File"));
    EXPECT_EQ(control<QGroupBox>("Frame1").title(), QStringLiteral("2nd File"));
    EXPECT_EQ(control<QPushButton>("PushButton5").text(),
              QStringLiteral("Load Sample/Example MP3 Files"));
    EXPECT_EQ(control<QPushButton>("PushButton2").text(), QStringLiteral("Start Mixing"));
    EXPECT_EQ(control<QPushButton>("PushButton4").text(), QStringLiteral("Help"));
    EXPECT_EQ(form.findChild<QObject*>(QStringLiteral("CommonDialog1")), &form.CommonDialog1());
}

TEST_F(MainWindow, ScreenReadersHearWhatTheBoxesAndBrowseButtonsAreForAndOtherCaptions) {
    makeForm();
    const struct {
        const char* control;
        const char* name;
    } rows[] = {
        {"Text1", "First file to mix"},  {"PushButton1", "Browse for the first file"},
        {"Text2", "Second file to mix"}, {"PushButton3", "Browse for the second file"},
        {"PushButton4", "Help"},         {"PushButton5", "Load Sample/Example MP3 Files"},
        {"PushButton2", "Start Mixing"}, {"Frame2", "1st File"},
        {"Frame1", "2nd File"},
    };
    QStringList descriptions;
    // Only the names are checked for every row. The descriptions are gathered so that the first
    // four can be checked further below.
    for (const auto& row : rows) {
        QAccessibleInterface* heard =
            QAccessible::queryAccessibleInterface(&control<QWidget>(row.control));
        ASSERT_NE(heard, nullptr) << row.control;
        EXPECT_EQ(heard->text(QAccessible::Name), QString::fromLatin1(row.name)) << row.control;
        descriptions << heard->text(QAccessible::Description);
    }
    // Rows 0 to 3 are the two boxes and the two browse buttons. Each must have a description, and
    // no other control in the list may have the same one. The browse buttons' captions are only
    // "...", so their purpose has to come from the accessible name and description.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(descriptions[i].isEmpty()) << rows[i].control;
        EXPECT_EQ(descriptions.count(descriptions[i]), 1) << rows[i].control;
    }
    EXPECT_EQ(control<QPushButton>("PushButton1").text(), QStringLiteral("..."));
    EXPECT_EQ(control<QPushButton>("PushButton3").text(), QStringLiteral("..."));
}

TEST_F(MainWindow, AScreenReaderFindsTwoFramesAndABarThatTellsItsValueAndText) {
    Form1& form = makeForm();
    // Form_Load is run first because the splash window is checked next to the form.
    form.Form_Load();
    for (QWidget* window : {static_cast<QWidget*>(&form), static_cast<QWidget*>(&form.splash())}) {
        EXPECT_EQ(QAccessible::queryAccessibleInterface(window)->role(), QAccessible::Window)
            << window->objectName().toStdString();
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&form)->text(QAccessible::Name),
              QStringLiteral("Duetwave"));

    ProgressBar& bar = form.ProgressBar1();
    QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(&bar);
    EXPECT_EQ(heard->role(), QAccessible::ProgressBar);
    EXPECT_EQ(heard->text(QAccessible::Name), QStringLiteral("Progress Bar"));
    QAccessibleValueInterface* value = heard->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 100);
    EXPECT_EQ(value->currentValue().toInt(), 0);

    // Qt sends the change events only while a screen reader listens, which
    // none does on the offscreen platform; tests/gui/screen-reader.sh hears
    // them. What a reader then asks for is here.
    bar.setText(QStringLiteral("Converting Song One.mp3 Step 1"));
    bar.setValue(42);
    EXPECT_EQ(heard->text(QAccessible::Name), QStringLiteral("Converting Song One.mp3 Step 1"));
    EXPECT_EQ(value->currentValue().toInt(), 42);
}

TEST_F(MainWindow, FramesAndBoxesUseArialNinePointBoldAndButtonsElevenAndAQuarter) {
    makeForm();
    // QFontInfo reports the font actually resolved. Liberation Sans is accepted because it is the
    // metric-compatible substitute on systems without Arial.
    auto expectArialBold = [](const QWidget& widget, double pointSize) {
        const QFontInfo shown(widget.font());
        EXPECT_TRUE(shown.family() == QStringLiteral("Arial") ||
                    shown.family() == QStringLiteral("Liberation Sans"))
            << widget.objectName().toStdString() << " " << shown.family().toStdString();
        // The requested point size is read from the widget's own font, because the resolved size
        // may be rounded. At 96 dots per inch, 11.25 points is 15 pixels.
        EXPECT_DOUBLE_EQ(widget.font().pointSizeF(), pointSize)
            << widget.objectName().toStdString();
        EXPECT_TRUE(shown.bold());
    };
    for (const char* name : {"Frame1", "Frame2", "Text1", "Text2"}) {
        expectArialBold(control<QWidget>(name), 9);
    }
    for (const char* name : kButtons) {
        expectArialBold(control<QWidget>(name), 11.25);
        EXPECT_EQ(control<QWidget>(name).palette().color(QPalette::Button), QColor(Qt::white));
    }
    EXPECT_EQ(form_->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_TRUE(form_->autoFillBackground());
}

// The screenshots under both palettes are tests/gui/program-under-xvfb.sh's;
// this follows a desktop that changes its style while the program runs.
TEST_F(MainWindow, CaptionsStayReadableWhenTheDesktopTurnsDarkAndLightAgain) {
    const QPalette light = QApplication::palette();
    // Built from button and window colours only, so Qt derives a light text colour for this dark
    // window.
    const QPalette dark(QColor(49, 54, 59), QColor(49, 54, 59));
    // This guards the test itself: the dark palette's text on white falls far below readable
    // contrast. A caption that kept a white background with the palette's text would therefore
    // fail the 4.5 check below.
    ASSERT_LT(contrastRatio(dark.color(QPalette::WindowText), Qt::white), 2.0);
    makeForm();
    QWidget* const captions[] = {&control<QWidget>("PushButton2"), &control<QWidget>("Frame1"),
                                 form_->splash().findChild<QWidget*>(QStringLiteral("Check1"))};
    // Dark, light and dark again proves that the captions follow each change, not only the first
    // one. The 4.5 ratio is the usual minimum contrast for normal text in accessibility
    // guidelines.
    for (const bool isDark : {true, false, true}) {
        QApplication::setPalette(isDark ? dark : light);
        for (QWidget* caption : captions) {
            const QPalette& shown = caption->palette();
            EXPECT_GE(contrastRatio(shown.color(caption->foregroundRole()),
                                    shown.color(caption->backgroundRole())),
                      4.5)
                << caption->objectName().toStdString() << (isDark ? " dark" : " light");
        }
        // The form takes the desktop's window colour when dark and white otherwise, while the
        // splash stays white in both cases.
        EXPECT_EQ(form_->palette().color(QPalette::Window),
                  isDark ? dark.color(QPalette::Window) : QColor(Qt::white));
        EXPECT_EQ(form_->splash().palette().color(QPalette::Window), QColor(Qt::white));
    }
    // Restores the application palette so that later tests in the same process start from the
    // light one.
    QApplication::setPalette(light);
}

TEST_F(MainWindow, TabWalksBoxesAndButtonsInTheWindowsOrder) {
    Form1& form = shownForm();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QStringList visited;
    // Eight steps over seven controls, so the last entry shows that Tab wraps back to Text1. Help
    // comes last even though it sits at the top of the window.
    for (int i = 0; i < 8; ++i) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        visited << focused->objectName();
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(visited, QStringList({"Text1", "PushButton1", "Text2", "PushButton3", "PushButton5",
                                    "PushButton2", "PushButton4", "Text1"}));
}

TEST_F(MainWindow, EnterOrKeypadEnterPressesTheFocusedButton) {
    Form1& form = shownForm();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    const struct {
        const char* button;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* shown;  // "help" for Help's message, else the file dialog's kind
    } rows[] = {
        {"PushButton4", Qt::Key_Return, Qt::NoModifier, "help"},
        {"PushButton4", Qt::Key_Enter, Qt::KeypadModifier, "help"},
        {"PushButton1", Qt::Key_Return, Qt::NoModifier, "open"},
        {"PushButton3", Qt::Key_Enter, Qt::KeypadModifier, "open"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.button);
        // Both recorders are cleared for each row, so a row is judged only by what its own key
        // press showed.
        messages.messages.clear();
        chooser.calls.clear();
        QWidget& button = control<QWidget>(row.button);
        button.setFocus();
        QTest::keyClick(&button, row.key, row.modifiers);
        // Any message counts as Help's answer, otherwise the kind of the first file dialog, and
        // "nothing" if neither appeared.
        const QString shown = !messages.messages.empty() ? QStringLiteral("help")
                              : !chooser.calls.empty()   ? chooser.calls[0].kind
                                                         : QStringLiteral("nothing");
        EXPECT_EQ(shown.toStdString(), row.shown);
    }
}

TEST_F(MainWindow, AfterAWarningAboutAPathTheFocusIsOnItsBox) {
    testing::writeAll(programDir.filePath(QStringLiteral("there.mp3")), "an input");
    const QString there = programDir.filePath(QStringLiteral("there.mp3"));
    const QString missing = programDir.filePath(QStringLiteral("missing.mp3"));
    Form1& form = shownForm();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    const struct {
        QString first;
        QString second;
        const char* warning;
        const char* focused;
    } rows[] = {
        {"", "", "You forgot to input first mp3 file.", "Text1"},
        {missing, "", "You forgot to input second mp3 file.", "Text2"},
        {missing, there, "First mp3 file not found.", "Text1"},
        {there, missing, "Second mp3 file not found.", "Text2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.warning);
        // Setting the boxes also writes them to the store. Only messages and focus are checked
        // here, so that is left alone.
        text(1).setText(row.first);
        text(2).setText(row.second);
        messages.messages.clear();
        QWidget& start = control<QWidget>("PushButton2");
        start.setFocus();
        QTest::keyClick(&start, Qt::Key_Return);
        EXPECT_EQ(messages.texts(), QStringList{QString::fromLatin1(row.warning)});
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), row.focused);
    }
}

TEST_F(MainWindow, AnAltLetterThatIsNoShortcutTypesNothingIntoAPathBox) {
    shownForm();
    text(1).setText(QStringLiteral("/music/a"));
    // Cleared after setText, whose text change is itself stored. The final check then sees only
    // what the keys did.
    settings.writes.clear();
    QTest::keyClick(&text(1), Qt::Key_F, Qt::AltModifier);
    QTest::keyClick(&text(1), Qt::Key_2, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(text(1).text(), QStringLiteral("/music/a"));
    QTest::keyClick(&text(1), Qt::Key_B);
    EXPECT_EQ(text(1).text(), QStringLiteral("/music/ab"));
    // A single write shows that the two ignored Alt chords stored nothing, and that only the real
    // character did.
    EXPECT_EQ(settings.writes, QStringList{"Text1=/music/ab"});
}

TEST_F(MainWindow, CancelledBrowseDialogsChangeNeitherBoxNorStore) {
    makeForm();
    text(1).setText(QStringLiteral("/music/kept.mp3"));
    settings.writes.clear();
    // The chooser has no scripted answers here, so both browse dialogs come back as cancelled.
    form_->PushButton1_Click();
    form_->PushButton3_Click();
    EXPECT_EQ(text(1).text(), QStringLiteral("/music/kept.mp3"));
    EXPECT_TRUE(text(2).text().isEmpty());
    EXPECT_TRUE(settings.writes.isEmpty());
    EXPECT_TRUE(messages.messages.empty());
    // Both dialogs were still opened, so the unchanged boxes are the result of cancelling, not of
    // skipping the dialog.
    ASSERT_EQ(chooser.calls.size(), 2u);
}

TEST_F(MainWindow, APickedFileFillsOnlyItsOwnBoxAndKey) {
    makeForm();
    // A dialog's answer is shown and stored as the system writes paths.
    const QString first = QDir::toNativeSeparators(QStringLiteral("/music/first.mp3"));
    const QString second = QDir::toNativeSeparators(QStringLiteral("/music/second.mp3"));
    // Answers are used in call order: the first click takes first.mp3 and the second takes
    // second.mp3. Both are written with forward slashes.
    chooser.answers = {QStringLiteral("/music/first.mp3"), QStringLiteral("/music/second.mp3")};
    form_->PushButton1_Click();
    EXPECT_EQ(text(1).text(), first);
    EXPECT_TRUE(text(2).text().isEmpty());
    EXPECT_EQ(settings.writes, QStringList{"Text1=" + first});

    form_->PushButton3_Click();
    EXPECT_EQ(text(1).text(), first);
    EXPECT_EQ(text(2).text(), second);
    EXPECT_EQ(settings.writes, QStringList({"Text1=" + first, "Text2=" + second}));

    for (const auto& call : chooser.calls) {
        EXPECT_EQ(call.kind, QStringLiteral("open"));
        EXPECT_EQ(call.title, QStringLiteral("Select MP3 File"));
        EXPECT_EQ(call.nameFilter, QStringLiteral("MP3 Files (*.mp3)"));
        // The box's current path is never offered as the start name, even on the second dialog,
        // after a pick has filled a box.
        EXPECT_TRUE(call.startName.isEmpty()) << "an earlier pick is not offered again";
        EXPECT_EQ(call.owner, form_.get());
    }
}

// The dialog's answer and the folder it remembers are stored as the system
// writes paths, whichever way the dialog wrote them.
TEST_F(MainWindow, WhatTheDialogsGiveIsStoredWithTheSystemsSeparator) {
    QTemporaryDir user;
    const QString picked = user.filePath(QStringLiteral("picked.mp3"));
    testing::writeAll(picked, "x");
    makeForm();
    // The answer is handed over in forward-slash form, so on Windows the test shows conversion to
    // backslashes before storing.
    chooser.answers = {QDir::fromNativeSeparators(picked)};
    form_->PushButton1_Click();
    // Besides the box's key, the pick stores its folder under the last-folder key, which later
    // dialogs open in.
    EXPECT_EQ(settings.values.value(QStringLiteral("Text1")), QDir::toNativeSeparators(picked));
    EXPECT_EQ(settings.values.value(QString::fromLatin1(settingskey::kLastFolder)),
              QDir::toNativeSeparators(user.path()));
}

// Start-up has made the program folder the current one, as it does for the
// user; a home with a Music folder and two folders of the user's.
class DialogFolders : public MainWindow {
  protected:
    // Builds home/Music and two folders of the user's, puts one file in each, and runs start-up.
    // The files are not real MP3 data, which is enough because the save dialog is shown before any
    // decoding.
    void SetUp() override {
        for (const char* folder : {"home/Music", "albums", "singles"}) {
            ASSERT_TRUE(QDir(user.path()).mkpath(QString::fromLatin1(folder)));
        }
        for (const char* file : {"albums/first.mp3", "singles/second.mp3"}) {
            testing::writeAll(at(file), "not decoded before the save dialog");
        }
        makeForm().Form_Load();
        // Compared with the canonical form because the temporary path may pass through a symbolic
        // link, and the current path is reported resolved.
        ASSERT_EQ(QDir::currentPath(), QDir(programDir.path()).canonicalPath());
    }
    QString at(const char* relative) const { return user.filePath(QString::fromLatin1(relative)); }
    // Where the most recent dialog was told to open. It is empty when no dialog has been opened
    // yet.
    QString lastStartFolder() const {
        return chooser.calls.empty() ? QString() : chooser.calls.back().startFolder;
    }

    QTemporaryDir user;
    // Declared after user, so that folder exists when the home override is built from it. Members
    // are initialised in declaration order.
    ScopedHome home{user.filePath(QStringLiteral("home"))};
};

TEST_F(DialogFolders, BrowseOpensInTheBoxsFolderElseTheLastChosenAndNeverTheProgramFolder) {
    // No answer is scripted, so this dialog is cancelled. With nothing chosen and an empty box, it
    // opens in home/Music.
    form_->PushButton1_Click();
    EXPECT_EQ(lastStartFolder(), at("home/Music")) << "nothing chosen yet: Music";

    chooser.answers = {at("albums/first.mp3")};
    form_->PushButton1_Click();
    EXPECT_EQ(settings.values.value(QString::fromLatin1(settingskey::kLastFolder)),
              QDir::toNativeSeparators(at("albums")));
    // The box is empty, so the folder last chosen, albums, is used.
    form_->PushButton3_Click();
    EXPECT_EQ(lastStartFolder(), at("albums")) << "an empty box: the folder last chosen";

    text(2).setText(at("singles/second.mp3"));
    // Cancelled again, so the last chosen folder stays albums. The start folder came from the
    // box's own path.
    form_->PushButton3_Click();
    EXPECT_EQ(lastStartFolder(), at("singles")) << "the folder of the path in the box";
    // Text1 still holds albums/first.mp3 from the earlier pick, so its own folder gives albums.
    form_->PushButton1_Click();
    EXPECT_EQ(lastStartFolder(), at("albums"));

    // A relative path is not resolved against the current folder, which is the program folder. A
    // full path inside the program folder is also skipped, and both cases fall back to the last
    // chosen folder.
    text(1).setText(QStringLiteral("typed.mp3"));
    form_->PushButton1_Click();
    EXPECT_EQ(lastStartFolder(), at("albums")) << "a relative path is not the program folder's";
    text(1).setText(programDir.filePath(QStringLiteral("typed.mp3")));
    form_->PushButton1_Click();
    EXPECT_EQ(lastStartFolder(), at("albums"));

    for (const auto& call : chooser.calls) {
        EXPECT_EQ(call.title, QStringLiteral("Select MP3 File"));
        EXPECT_EQ(call.nameFilter, QStringLiteral("MP3 Files (*.mp3)"));
        EXPECT_TRUE(call.startName.isEmpty());
    }
}

TEST_F(DialogFolders, TheSaveDialogOpensWhereAFileWasLastChosenAndSoDoesTheNextStart) {
    text(1).setText(at("albums/first.mp3"));
    text(2).setText(at("singles/second.mp3"));
    // Both boxes were typed, not chosen, so no last folder is stored yet, and the save dialog
    // falls back to Music.
    form_->PushButton2_Click();
    ASSERT_EQ(chooser.calls.size(), 1u);
    EXPECT_EQ(chooser.calls[0].kind, QStringLiteral("save"));
    EXPECT_EQ(chooser.calls[0].startFolder, at("home/Music")) << "not the program folder";
    EXPECT_EQ(chooser.calls[0].title, QStringLiteral("Create New MP3 and Save As.."));
    EXPECT_TRUE(chooser.calls[0].startName.isEmpty());

    // Picking in singles stores that folder. The next pick lies in the program folder and leaves
    // the stored folder at singles.
    chooser.answers = {at("singles/second.mp3")};
    form_->PushButton3_Click();
    // A mix cannot be saved in the program folder, so a pick there is not kept.
    chooser.answers = {programDir.filePath(QStringLiteral("typed.mp3"))};
    form_->PushButton1_Click();
    EXPECT_EQ(settings.values.value(QString::fromLatin1(settingskey::kLastFolder)),
              QDir::toNativeSeparators(at("singles")));
    // That pick also put its program-folder path into Text1, so the box is set back before
    // restart.
    text(1).setText(at("albums/first.mp3"));

    // A new form over the same settings store stands in for the next start. Closing the old one
    // first runs its shutdown.
    form_->close();
    chooser.calls.clear();
    makeForm().Form_Load();
    // Both dialogs are cancelled because no answers remain. The save dialog opens in singles from
    // the store, and the browse button opens in albums from its box.
    form_->PushButton2_Click();
    form_->PushButton1_Click();
    ASSERT_EQ(chooser.calls.size(), 2u) << messages.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(chooser.calls[0].startFolder, at("singles"));
    EXPECT_EQ(chooser.calls[1].startFolder, at("albums")) << "the first box's own folder";
    EXPECT_TRUE(messages.messages.empty()) << messages.texts().join(QLatin1Char('|')).toStdString();
}

// The window's dialog component over Qt's own dialog, as the offscreen
// desktop has no dialog of its own.
TEST(DesktopFileDialog, OpensInTheFolderGivenListsMp3sInAnyCaseAndSavesUnderTheNameAsTyped) {
    QTemporaryDir folder;
    // Three names differ only in the case of their extension, and two other files must stay hidden
    // by the filter.
    for (const char* name : {"SONG.MP3", "quiet.mp3", "Mixed.Mp3", "notes.txt", "song.wav"}) {
        testing::writeAll(folder.filePath(QString::fromLatin1(name)), "x");
    }
    // The same script runs against the open dialog and then the save dialog.
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "open");
        QString shownFolder;
        QString shownFilter;
        QStringList listed;
        // Fires once the modal dialog's own event loop runs, and inspects it through the object
        // names Qt gives the parts of its widget dialog. The captured locals outlive the lambda,
        // because showOpen and showSave do not return until the dialog closes.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                ADD_FAILURE() << "no file dialog";
                return;
            }
            shownFolder = dialog->directory().absolutePath();
            shownFilter =
                dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentText();
            const auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
            // The dialog's file list fills in the background, so the test waits for at least the
            // three MP3 entries before reading rows.
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 3; }));
            for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
                listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
            }
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // Typing a name and pressing Return accepts the dialog and lets the blocking show call
            // return.
            QTest::keyClicks(name, save ? QStringLiteral("my mix") : QStringLiteral("SONG.MP3"));
            QTest::keyClick(name, Qt::Key_Return);
        });
        // Ten seconds; on timeout it closes whatever modal widget is active, so the blocking call
        // returns.
        QTimer watchdog;  // a dialog that the script could not close fails the test, not hangs it
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            ADD_FAILURE() << "the dialog was still open";
            if (QWidget* open = QApplication::activeModalWidget()) open->close();
        });
        watchdog.start(10000);
        QtFileChooser chooser;
        MemorySettings settings;
        // No starting text and no owner window; the store is a fresh in-memory one.
        CommonDialog dialog(chooser, settings, QString(), nullptr);
        dialog.setFilter(QString::fromLatin1(kMp3Filter));
        dialog.setStartPath(folder.path());
        save ? dialog.showSave() : dialog.showOpen();
        EXPECT_EQ(shownFolder, folder.path());
        EXPECT_EQ(shownFilter, QStringLiteral("MP3 Files (*.mp3)"));
        listed.sort();
        EXPECT_EQ(listed, QStringList({"Mixed.Mp3", "SONG.MP3", "quiet.mp3"}));
        // A name typed without ".mp3" comes back without it.
        EXPECT_EQ(dialog.fileName(),
                  folder.filePath(save ? QStringLiteral("my mix") : QStringLiteral("SONG.MP3")));
    }
}

TEST_F(MainWindow, TypingStoresEveryIntermediateTextAndClearingStoresEmpty) {
    shownForm();
    QTest::keyClicks(&text(1), QStringLiteral("/a b"));
    // Each keystroke stores the whole text so far, so four characters give four writes.
    EXPECT_EQ(settings.writes, QStringList({"Text1=/", "Text1=/a", "Text1=/a ", "Text1=/a b"}));
    text(1).selectAll();
    QTest::keyClick(&text(1), Qt::Key_Delete);
    // Clearing stores an empty value under the key rather than removing it, and the untouched
    // second box is never written.
    EXPECT_EQ(settings.writes.last(), QStringLiteral("Text1="));
    EXPECT_EQ(settings.values.value(QStringLiteral("Text1")), QString());
    EXPECT_FALSE(settings.values.contains(QStringLiteral("Text2")));
}

TEST_F(MainWindow, DroppingAFileFromTheFileManagerPutsItsPathInTheBox) {
    makeForm();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/music/dropped song.mp3"))});
    // The drag must be accepted on entry, otherwise the box refuses the drop that follows.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&text(2), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&text(2), &drop);
    // As the system writes paths: with backslashes on Windows.
    const QString shown = QDir::toNativeSeparators(QStringLiteral("/music/dropped song.mp3"));
    EXPECT_EQ(text(2).text(), shown);
    EXPECT_EQ(settings.values.value(QStringLiteral("Text2")), shown);
}

TEST_F(MainWindow, TheSampleButtonFillsBothBoxesShowsItsOneMessageAndLeavesTheFolderToTheDesktop) {
    // There is no Samples folder here: the desktop is asked all the same,
    // without waiting for it, and nothing more is said.
    makeForm();
    // Joined as the system writes paths: with backslashes on Windows.
    const QString samples =
        QDir::toNativeSeparators(programDir.path() + QStringLiteral("/Samples/"));
    QStringList boxesWhenShown;
    // Records both boxes when the message appears, to prove that they were filled before the
    // message was shown.
    messages.onShow = [&](const testing::ShownMessage&) {
        boxesWhenShown << text(1).text() << text(2).text();
    };
    // The Samples folder does not exist under the program folder, yet the folder URL is still
    // handed to the desktop.
    form_->PushButton5_Click();

    EXPECT_EQ(text(1).text(), samples + QStringLiteral("sample1.mp3"));
    EXPECT_EQ(text(2).text(), samples + QStringLiteral("sample2.mp3"));
    EXPECT_EQ(boxesWhenShown, QStringList({text(1).text(), text(2).text()}));
    EXPECT_EQ(settings.values.value(QStringLiteral("Text1")), text(1).text());
    EXPECT_EQ(settings.values.value(QStringLiteral("Text2")), text(2).text());
    ASSERT_EQ(messages.messages.size(), 1u);
    // The carriage returns stay in the stored text, and the message box turns them into line
    // breaks, as the last test shows.
    EXPECT_EQ(messages.messages[0].text,
              QStringLiteral("This software will open the folder where the sample files are "
                             "stored.\r\rYou may want to listen to these MP3 files first before "
                             "you use this software to blend them so that you know what they "
                             "sound like before the blend."));
    EXPECT_EQ(messages.messages[0].style, MessageStyle::Plain);
    EXPECT_EQ(messages.messages[0].caption, QStringLiteral("Duetwave"));
    EXPECT_EQ(desktop.started, std::vector<QUrl>{QUrl::fromLocalFile(samples)});
}

TEST_F(MainWindow, HelpNamesTheManualBesideTheProgramInAPlainBox) {
    makeForm();
    form_->PushButton4_Click();
    ASSERT_EQ(messages.messages.size(), 1u);
    // The manual's location is given as a file URL built from the program folder.
    EXPECT_EQ(
        messages.messages[0].text,
        QStringLiteral("Questions? Please contact Team Quorvane at ") +
            QUrl::fromLocalFile(programDir.filePath(QStringLiteral("manual.html"))).toString());
    EXPECT_EQ(messages.messages[0].style, MessageStyle::Plain);
    EXPECT_EQ(messages.messages[0].caption, QStringLiteral("Duetwave"));
}

TEST_F(MainWindow, AStoreThatCannotBeWrittenIsReportedByTheStatementOrOnceWhileTyping) {
    testing::RefusingSettings failing;
    // A store that refuses every write, built in place of the fixture's own store; the form here
    // is local, not form_.
    Form1 form(services(programDir.path(), workBase.path(), nullptr, nullptr, &failing));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* box = form.findChild<QLineEdit*>(QStringLiteral("Text1"));
    // Three keystrokes give three write attempts and three changes to the box, but only one
    // report.
    QTest::keyClicks(box, QStringLiteral("abc"));
    EXPECT_EQ(box->text(), QStringLiteral("abc"));
    EXPECT_EQ(failing.attempts, 3);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_TRUE(messages.messages[0].text.contains(
        QStringLiteral("in Blendmate11/7/2013.Form1.Text1_Change at line 0")));

    // A browse pick that fails to store is reported again, this time naming the browse handler.
    chooser.answers = {QStringLiteral("/music/picked.mp3")};
    form.PushButton3_Click();
    ASSERT_EQ(messages.messages.size(), 2u);
    EXPECT_TRUE(messages.messages[1].text.startsWith(
        QStringLiteral("Permission denied\r\nin Blendmate11/7/2013.Form1.PushButton3_Click at "
                       "line 110")));
}

TEST_F(MainWindow, ThePointerIsTheHandOverButtonsAndTheArrowOverFramesAndBackground) {
    // Hotspot 9, 2 lies inside the bar drawn by writeCursorFile.
    writeCursorFile(programDir.filePath(QStringLiteral("HAND-M.CUR")), QPoint(9, 2));
    Form1& form = shownForm();
    form.Form_Load();
    ASSERT_TRUE(form.MouseIcon().has_value());
    EXPECT_EQ(form.MouseIcon()->hotSpot(), QPoint(9, 2));

    // Hovering a button switches the form to the custom pointer, and the bitmap then shows on
    // frames and buttons alike, not just the one hovered.
    QTest::mouseMove(&control<QWidget>("PushButton4"), QPoint(30, 10));
    EXPECT_EQ(form.MousePointer(), kPointerCustom);
    for (const char* name : {"PushButton4", "Frame1", "PushButton2"}) {
        EXPECT_EQ(control<QWidget>(name).cursor().shape(), Qt::BitmapCursor) << name;
    }
    // Hovering a frame switches back to the default. Buttons then show the arrow, while the text
    // boxes keep their I-beam throughout.
    QTest::mouseMove(&control<QWidget>("Frame2"), QPoint(300, 5));
    EXPECT_EQ(form.MousePointer(), kPointerDefault);
    EXPECT_EQ(control<QWidget>("PushButton4").cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(text(1).cursor().shape(), Qt::IBeamCursor);

    QTest::mouseMove(&control<QWidget>("PushButton1"), QPoint(5, 5));
    EXPECT_EQ(form.MousePointer(), kPointerCustom);
    QTest::mouseMove(&text(1), QPoint(50, 5));
    EXPECT_EQ(form.MousePointer(), kPointerDefault);
    QTest::mouseMove(&control<QWidget>("PushButton2"), QPoint(5, 5));
    // Point 530, 262 is bare form background: right of the bar, which ends at x 528, and below its
    // bottom at y 257.
    QTest::mouseMove(&form, QPoint(530, 262));
    EXPECT_EQ(form.MousePointer(), kPointerDefault);
}

TEST_F(MainWindow, WithoutACursorFileTheButtonsShowTheArrow) {
    Form1& form = shownForm();
    form.Form_Load();
    // A missing cursor file is not reported. The pointer still becomes custom, but with no icon
    // the buttons show the arrow.
    EXPECT_FALSE(form.MouseIcon().has_value());
    QTest::mouseMove(&control<QWidget>("PushButton5"), QPoint(30, 10));
    EXPECT_EQ(form.MousePointer(), kPointerCustom);
    EXPECT_EQ(control<QWidget>("PushButton5").cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(MainWindow, StartUpChecksTheLibraryInitialisesItAndRestoresThePaths) {
    settings.values.insert(QStringLiteral("Text1"), QStringLiteral("/music/last one.mp3"));
    // A version accepted by the start-up check; the next test refuses values on either side of it.
    audio.version = 0x0204FFFF;
    Form1& form = makeForm();
    form.Form_Load();
    EXPECT_TRUE(messages.messages.empty()) << messages.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(ender.exitCodes.empty());
    EXPECT_EQ(audio.calls, QStringList({"GetVersion", "SetConfig 1 0", "Init 0 44100 0 null"}));
    // The library is initialised with the form's native window handle; winId creates that handle
    // if the window has none yet.
    EXPECT_EQ(audio.initWindow, reinterpret_cast<void*>(form.winId()));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Duetwave"));
    EXPECT_EQ(QDir::currentPath(), QDir(programDir.path()).canonicalPath());
    EXPECT_EQ(text(1).text(), QStringLiteral("/music/last one.mp3"));
    EXPECT_TRUE(text(2).text().isEmpty());
    // The restored path goes back under its key unchanged; the empty one is not written.
    EXPECT_EQ(settings.writes, QStringList{"Text1=/music/last one.mp3"});
    EXPECT_FALSE(settings.values.contains(QStringLiteral("Text2")));
}

TEST_F(MainWindow, StartUpEndsTheProcessWhenTheLibraryIsAnotherVersion) {
    // Each pass builds a new form over the same store. Text1 has a stored path, and the empty box
    // afterwards shows that restoring never ran.
    for (const DWORD version : {0x02030000u, 0x02050011u}) {
        messages.messages.clear();
        ender.exitCodes.clear();
        audio.calls.clear();
        audio.version = version;
        settings.values.insert(QStringLiteral("Text1"), QStringLiteral("/music/a.mp3"));
        makeForm().Form_Load();
        ASSERT_EQ(messages.messages.size(), 1u) << std::hex << version;
        EXPECT_EQ(messages.messages[0].text,
                  QStringLiteral("An incorrect version of BASS.DLL was loaded"));
        EXPECT_EQ(messages.messages[0].style, MessageStyle::Critical);
        EXPECT_EQ(messages.messages[0].caption, QStringLiteral("Duetwave"));
        // The ender records exit code 1 instead of ending the process, so the test can check that
        // Form_Load returned without any further library calls.
        EXPECT_EQ(ender.exitCodes, std::vector<int>{1});
        EXPECT_EQ(audio.calls, QStringList{"GetVersion"});
        EXPECT_TRUE(text(1).text().isEmpty()) << "nothing runs after the end";
    }
}

TEST_F(MainWindow, AFailingVersionCallIsReportedForLine134ThenTheVersionMessageEndsIt) {
    // The failed version call is reported with the Application Error caption, and is then treated
    // as a wrong version, so the version message and exit follow.
    audio.versionFails = true;
    makeForm().Form_Load();
    ASSERT_EQ(messages.messages.size(), 2u);
    EXPECT_EQ(messages.messages[0].caption, QStringLiteral("Application Error"));
    EXPECT_TRUE(messages.messages[0].text.startsWith(
        QStringLiteral("File not found: bass\r\nin Blendmate11/7/2013.Form1.Form_Load at line "
                       "134\r\r")));
    EXPECT_EQ(messages.messages[1].text,
              QStringLiteral("An incorrect version of BASS.DLL was loaded"));
    EXPECT_EQ(ender.exitCodes, std::vector<int>{1});
}

TEST_F(MainWindow, AFailedInitialisationSaysSoAndEndsTheProcess) {
    // A failed initialisation happens before the paths are restored, so no setting is written.
    audio.initSucceeds = false;
    makeForm().Form_Load();
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text, QStringLiteral("Can't initialize device"));
    EXPECT_EQ(messages.messages[0].style, MessageStyle::Exclamation);
    EXPECT_EQ(ender.exitCodes, std::vector<int>{1});
    EXPECT_TRUE(settings.writes.isEmpty());
}

TEST_F(MainWindow, ACursorFileThatIsNoPictureIsReportedAndStartUpGoesOn) {
    // Unlike a missing file, a cursor file that cannot be read as a picture is reported, and
    // start-up then continues to initialise the library.
    testing::writeAll(programDir.filePath(QStringLiteral("HAND-M.CUR")), "not a cursor");
    Form1& form = makeForm();
    form.Form_Load();
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_TRUE(messages.messages[0].text.contains(QStringLiteral("Form1.Form_Load at line 106")));
    EXPECT_FALSE(form.MouseIcon().has_value());
    EXPECT_TRUE(audio.calls.contains(QStringLiteral("Init 0 44100 0 null")));
}

TEST_F(MainWindow, ClosingFreesTheLibraryIgnoringItsFailureAndEndsTheProcess) {
    Form1& form = shownForm();
    form.Form_Load();
    // A failing free call on close is neither reported nor allowed to change the exit code from 0.
    audio.freeFails = true;
    form.close();
    EXPECT_TRUE(audio.calls.contains(QStringLiteral("Free")));
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_EQ(ender.exitCodes, std::vector<int>{0});
}

class WindowJob : public MainWindow {
  protected:
    // Writes two MP3 files into Samples, then starts the window with the watching pump and clock,
    // so that the job's yields can be observed. The sample button fills both boxes with those
    // files, and its message is cleared.
    void SetUp() override {
        QDir(programDir.path()).mkpath(QStringLiteral("Samples"));
        testing::writeMp3Tone(programDir.filePath(QStringLiteral("Samples/sample1.mp3")), 2.0,
                              44100, 2, 440);
        testing::writeMp3Tone(programDir.filePath(QStringLiteral("Samples/sample2.mp3")), 1.5,
                              44100, 2, 660);
        clock.stepPerReading = 0.25;
        Form1& form = makeForm(&pump, &clock);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.Form_Load();
        form.PushButton5_Click();
        messages.messages.clear();
        output = outputDir.filePath(QStringLiteral("the mix.mp3"));
        // The only scripted answer is the save dialog's target for the mix.
        chooser.answers = {output};
    }

    // Counts only save dialogs, so the browse answers scripted in SetUp do not affect the count.
    int saveDialogs() const {
        return static_cast<int>(std::count_if(chooser.calls.begin(), chooser.calls.end(),
                                              [](const auto& c) { return c.kind == "save"; }));
    }

    testing::WatchingPump pump;
    testing::FakeClock clock;
    QTemporaryDir outputDir;
    QString output;
};

TEST_F(WindowJob, StartMixingRunsTheWholeJobUnderTheHourglassAndLeavesTheWindowAtRest) {
    QStringList barTexts;
    QStringList notHourglass;
    bool clickedAgain = false;
    // Runs whenever the job yields to the pump. Bar texts are kept only when they change, so
    // repeated yields within a step collapse into one entry.
    pump.onYield = [&] {
        if (!form_->job().running()) return;
        const QString shown = form_->ProgressBar1().text();
        if (barTexts.isEmpty() || barTexts.last() != shown) barTexts << shown;
        if (form_->MousePointer() != kPointerHourglass) return;
        // While the hourglass is on, hovering a button and then a frame must not bring the hand or
        // arrow back.
        QTest::mouseMove(&control<QWidget>("PushButton4"), QPoint(20, 10));
        QTest::mouseMove(&control<QWidget>("Frame2"), QPoint(300, 5));
        if (form_->cursor().shape() != Qt::WaitCursor) notHourglass << QStringLiteral("Form1");
        for (const char* name : {"Frame1", "Frame2", "Text1", "Text2", "PushButton1", "PushButton2",
                                 "PushButton3", "PushButton4", "PushButton5", "ProgressBar1"}) {
            if (control<QWidget>(name).cursor().shape() != Qt::WaitCursor) notHourglass << name;
        }
        // One further click on Start during the job. The single save dialog checked below shows
        // that it started nothing.
        if (!clickedAgain) {
            clickedAgain = true;
            QTest::mouseClick(&control<QWidget>("PushButton2"), Qt::LeftButton);
        }
    };
    QTest::mouseClick(&control<QWidget>("PushButton2"), Qt::LeftButton);

    EXPECT_EQ(messages.texts(), QStringList{"Done."});
    EXPECT_GT(QFileInfo(output).size(), 1000);
    EXPECT_EQ(saveDialogs(), 1) << "a start inside the job is ignored";
    EXPECT_TRUE(clickedAgain);
    EXPECT_TRUE(notHourglass.isEmpty()) << notHourglass.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(barTexts,
              QStringList({"Converting sample1.mp3 Step 1", "Converting sample2.mp3 Step 2",
                           "Merging.. Step 1", "Merging.. Step 2"}));
    EXPECT_EQ(form_->ProgressBar1().value(), 0);
    EXPECT_EQ(form_->ProgressBar1().text(), QStringLiteral("Progress Bar"));
    EXPECT_EQ(form_->MousePointer(), kPointerDefault);
    EXPECT_EQ(control<QWidget>("PushButton2").cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(text(2).cursor().shape(), Qt::IBeamCursor);
    // The job's work folder is gone, and nothing is left under the work base.
    EXPECT_FALSE(QFileInfo::exists(form_->job().lastWorkFolder()));
    EXPECT_TRUE(QDir(workBase.path()).isEmpty());
}

TEST_F(WindowJob, ClosingTheWindowDuringTheJobLeavesNoFilesAndEndsTheProcess) {
    bool closed = false;
    pump.onYield = [&] {
        // Closes as the bar first reaches a second step, which is while the first file's
        // conversion is finished and the job is still running.
        if (!closed && form_->ProgressBar1().text().endsWith(QStringLiteral("Step 2"))) {
            closed = true;
            form_->close();
            // Not while the job's files are open: Windows would keep them.
            EXPECT_TRUE(ender.exitCodes.empty()) << "ended inside the job";
        }
    };
    form_->PushButton2_Click();
    EXPECT_TRUE(closed);
    // The exit comes only after the job has unwound, with code 0, after freeing the library. No
    // output file, no work files and no completion message remain.
    EXPECT_EQ(ender.exitCodes, std::vector<int>{0});
    EXPECT_TRUE(audio.calls.contains(QStringLiteral("Free")));
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_TRUE(QDir(workBase.path()).isEmpty());
    EXPECT_FALSE(messages.texts().contains(QStringLiteral("Done.")));
}

TEST(ProgressBar, RestsAtZeroWithItsNameAndRefusesValuesOutsideItsRange) {
    ProgressBar bar;
    EXPECT_EQ(bar.value(), 0);
    EXPECT_EQ(bar.text(), QStringLiteral("Progress Bar"));
    // 100 is the top of the range and is taken. 101 and -1 each throw an invalid-property-value
    // failure and leave the value at 100.
    bar.setValue(100);
    for (int refused : {101, -1}) {
        try {
            bar.setValue(refused);
            ADD_FAILURE() << refused << " was taken";
        } catch (const RuntimeFailure& failure) {
            EXPECT_EQ(failure.number(), errnum::kInvalidPropertyValue);
        }
        EXPECT_EQ(bar.value(), 100);
    }
    bar.setMember2(100);
    EXPECT_EQ(bar.member2(), 100);
}

TEST(MessageBoxes, AFailureBecomesTheApplicationErrorTextNamingWhereAndWhomToTell) {
    FailureReport report;
    report.description = QStringLiteral("File not found");
    report.location = QStringLiteral("Form1.Form_Load");
    report.line = 134;
    // The report text is the description, a CRLF, the location with its line, then a blank line
    // and a request for a screenshot.
    EXPECT_EQ(
        applicationErrorText(report),
        QStringLiteral("File not found\r\nin Blendmate11/7/2013.Form1.Form_Load at line 134"
                       "\r\rPlease email screenshot of this message to support@quorvane.example"));
    EXPECT_EQ(QString::fromLatin1(kApplicationErrorCaption), QStringLiteral("Application Error"));
}

TEST(MessageBoxes, StylesBecomeIconsAndCarriageReturnsBecomeLineBreaks) {
    // An empty caption falls back to the program's name. Plain style has no icon and offers only
    // an OK button.
    const auto plain =
        makeMessageBox(QStringLiteral("one\r\rtwo"), MessageStyle::Plain, QString(), nullptr);
    EXPECT_EQ(plain->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(plain->windowTitle(), QStringLiteral("Duetwave"));
    EXPECT_EQ(plain->text(), QStringLiteral("one\n\ntwo"));
    EXPECT_EQ(plain->textFormat(), Qt::PlainText);
    EXPECT_EQ(plain->standardButtons(), QMessageBox::Ok);

    const auto critical =
        makeMessageBox(QStringLiteral("<b>x</b>"), MessageStyle::Critical, QString(), nullptr);
    EXPECT_EQ(critical->icon(), QMessageBox::Critical);
    const auto report =
        makeMessageBox(QStringLiteral("Bad\r\nin here at line 1\r\rPlease"),
                       MessageStyle::Exclamation, QStringLiteral("Application Error"), nullptr);
    // Exclamation maps to Qt's warning icon. CRLF becomes one line break and each lone carriage
    // return becomes another, so "\r\n" gives one break and "\r\r" gives two.
    EXPECT_EQ(report->icon(), QMessageBox::Warning);
    EXPECT_EQ(report->windowTitle(), QStringLiteral("Application Error"));
    EXPECT_EQ(report->text(), QStringLiteral("Bad\nin here at line 1\n\nPlease"));
}

}  // namespace
}  // namespace duetwave
