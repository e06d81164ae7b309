#include "gui/commondialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>
#include <utility>

#include "core/floor/failure.h"
#include "gui/dialogrules.h"
#include "gui/settings.h"

namespace duetwave {

namespace {

QString startPathOf(const QString& startFolder, const QString& startName) {
    return startName.isEmpty() ? startFolder : QDir(startFolder).filePath(startName);
}

// The patterns are made blind to letter case for the desktop's dialog; Qt's
// own shows the filter as it was given, its details hidden.
constexpr QFileDialog::Options kFilterOptions = QFileDialog::HideNameFilterDetails;

}  // namespace

QString QtFileChooser::getOpenFileName(QWidget* owner, const QString& title,
                                       const QString& startFolder, const QString& startName,
                                       const QString& nameFilter) {
    return QFileDialog::getOpenFileName(owner, title, startPathOf(startFolder, startName),
                                        caseBlindNameFilter(nameFilter), nullptr, kFilterOptions);
}

QString QtFileChooser::getSaveFileName(QWidget* owner, const QString& title,
                                       const QString& startFolder, const QString& startName,
                                       const QString& nameFilter) {
    // Qt's dialog, and the desktop's, ask before a file is replaced unless
    // told not to. They are given no default suffix: the name is the user's.
    return QFileDialog::getSaveFileName(owner, title, startPathOf(startFolder, startName),
                                        caseBlindNameFilter(nameFilter), nullptr, kFilterOptions);
}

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
    fileName_ = chooser_.getOpenFileName(owner_, title_, folder, fileName_, qtNameFilter(filter_));
    rememberFolderOf(fileName_);
}

void CommonDialog::showSave() {
    const QString folder = takeStartFolder();
    fileName_ = chooser_.getSaveFileName(owner_, title_, folder, fileName_, qtNameFilter(filter_));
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
        settings_.SaveSetting(QString::fromLatin1(settingskey::kLastFolder), folder);
    } catch (const RuntimeFailure&) {
    }
}

}  // namespace duetwave
