#include "gui/commondialog.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>
#include <utility>

#include "core/floor/failure.h"
#include "gui/dialogrules.h"
#include "gui/settings.h"

namespace duetwave {

CommonDialog::CommonDialog(FileChooser& chooser, SettingsStore& settings, QString programFolder,
                           QWidget* owner)
    : QObject(owner),
      chooser_(chooser),
      settings_(settings),
      programFolder_(std::move(programFolder)),
      owner_(owner) {
    setObjectName(QStringLiteral("CommonDialog1"));
}

void CommonDialog::showOpen() {
    const QString folder = takeStartFolder();
    fileName_ = QDir::toNativeSeparators(
        chooser_.getOpenFileName(owner_, title_, folder, fileName_, qtNameFilter(filter_)));
    rememberFolderOf(fileName_);
}

void CommonDialog::showSave() {
    const QString folder = takeStartFolder();
    fileName_ = QDir::toNativeSeparators(
        chooser_.getSaveFileName(owner_, title_, folder, fileName_, qtNameFilter(filter_)));
    rememberFolderOf(fileName_);
}

// The remembered folder is a convenience: a store that cannot be read or
// written costs the user only the folder, so it is not reported here. The
// path boxes' own keys report such a store.
QString CommonDialog::takeStartFolder() {
    QString lastChosen;
    try {
        lastChosen = settings_.GetSetting(QString::fromLatin1(settingskey::kLastFolder), QString());
    } catch (const RuntimeFailure&) {
    }
    return dialogStartFolder(std::exchange(startPath_, QString()), lastChosen, programFolder_);
}

void CommonDialog::rememberFolderOf(const QString& chosenPath) {
    const QString folder = folderToRemember(chosenPath, programFolder_);
    if (folder.isEmpty()) {
        return;
    }
    try {
        settings_.SaveSetting(QString::fromLatin1(settingskey::kLastFolder),
                              QDir::toNativeSeparators(folder));
    } catch (const RuntimeFailure&) {
    }
}

}  // namespace duetwave
