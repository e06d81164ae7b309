// Windows only: the window's file dialogs are Windows' own, driven as a user
// drives them (the name typed into the dialog's box, its OK button pressed):
// the Open dialog lists MP3 files whatever the case of their names, and the
// Save dialog gives back a name typed without extension as it was typed.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <thread>

#include "gui/commondialog.h"
#include "tests/support/audiofixtures.h"
#include "tests/support/settingsfakes.h"

namespace duetwave {
namespace {

using namespace std::chrono_literals;

HWND descendantOfClass(HWND parent, const wchar_t* className) {
    struct Search {
        const wchar_t* className;
        HWND found;
    } search{className, nullptr};
    ::EnumChildWindows(
        parent,
        [](HWND child, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t name[64] = {};
            ::GetClassNameW(child, name, 64);
            if (::lstrcmpiW(name, s->className) == 0 && ::IsWindowVisible(child)) {
                s->found = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

QStringList listedNames(HWND list) {
    QStringList names;
    const auto count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t text[MAX_PATH] = {};
        LVITEMW item{};
        item.iSubItem = 0;
        item.pszText = text;
        item.cchTextMax = MAX_PATH;
        ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i),
                       reinterpret_cast<LPARAM>(&item));
        names << QString::fromWCharArray(text);
    }
    return names;
}

// The user at the dialog titled title, on a thread of its own while the
// dialog runs on the test's: waits for the dialog and its listing to show,
// notes what it lists, types name and presses OK.
class DialogUser {
  public:
    DialogUser(QString title, QString name, int expectedListed)
        : title_(std::move(title)), name_(std::move(name)), expectedListed_(expectedListed) {
        thread_ = std::thread([this] { drive(); });
    }
    ~DialogUser() { thread_.join(); }
    DialogUser(const DialogUser&) = delete;
    DialogUser& operator=(const DialogUser&) = delete;

    bool found() const { return found_; }
    QStringList listed() const { return listed_; }

  private:
    void drive() {
        HWND dialog = nullptr;
        for (auto waited = 0ms; dialog == nullptr && waited < 30s; waited += 100ms) {
            std::this_thread::sleep_for(100ms);
            dialog = ::FindWindowW(nullptr, reinterpret_cast<const wchar_t*>(title_.utf16()));
        }
        if (dialog == nullptr) return;
        found_ = true;
        // The listing fills in after the dialog shows.
        for (auto waited = 0ms; waited < 10s; waited += 100ms) {
            if (HWND list = descendantOfClass(dialog, L"SysListView32")) {
                listed_ = listedNames(list);
                if (listed_.size() >= expectedListed_) break;
            }
            std::this_thread::sleep_for(100ms);
        }
        HWND box = descendantOfClass(dialog, L"Edit");
        if (box == nullptr) {
            ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return;
        }
        ::SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name_.utf16()));
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
    }

    QString title_;
    QString name_;
    int expectedListed_;
    std::atomic<bool> found_{false};
    QStringList listed_;
    std::thread thread_;
};

// What the dialog lists, without the extensions the shell may hide, in one case.
QStringList plainNames(QStringList names) {
    for (QString& name : names) {
        name = name.toLower();
        if (name.endsWith(QLatin1String(".mp3"))) name.chop(4);
    }
    names.sort();
    return names;
}

class NativeDialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"SONG.MP3", "quiet.mp3", "Mixed.Mp3", "notes.txt", "song.wav"}) {
            testing::writeAll(folder.filePath(QString::fromLatin1(name)), "x");
        }
        dialog.setFilter(QString::fromLatin1(kMp3Filter));
        dialog.setStartPath(folder.path());
    }
    QString inFolder(const char* name) const {
        return QDir::toNativeSeparators(folder.filePath(QString::fromLatin1(name)));
    }

    QTemporaryDir folder;
    QtFileChooser chooser;
    testing::MemorySettings settings;
    CommonDialog dialog{chooser, settings, QString(), nullptr};
};

TEST_F(NativeDialogs, TheOpenDialogListsMp3FilesInAnyCaseAndNothingElse) {
    dialog.setDialogTitle(QStringLiteral("Select MP3 File"));
    QStringList listed;
    {
        const DialogUser user(QStringLiteral("Select MP3 File"), QStringLiteral("SONG.MP3"), 3);
        dialog.showOpen();
        ASSERT_TRUE(user.found()) << "no dialog titled Select MP3 File";
        listed = user.listed();
    }
    EXPECT_EQ(plainNames(listed), QStringList({"mixed", "quiet", "song"}))
        << listed.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(dialog.fileName().toLower(), inFolder("SONG.MP3").toLower());
}

TEST_F(NativeDialogs, TheSaveDialogGivesBackANameTypedWithoutExtensionAsTyped) {
    dialog.setDialogTitle(QStringLiteral("Create New MP3 and Save As.."));
    {
        const DialogUser user(QStringLiteral("Create New MP3 and Save As.."),
                              QStringLiteral("win mix"), 3);
        dialog.showSave();
        ASSERT_TRUE(user.found()) << "no dialog titled Create New MP3 and Save As..";
    }
    EXPECT_TRUE(dialog.fileName().endsWith(QLatin1String("\\win mix")))
        << dialog.fileName().toStdString();
    EXPECT_EQ(dialog.fileName().toLower(), inFolder("win mix").toLower());
}

}  // namespace
}  // namespace duetwave
