#include "gui/commondialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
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

// "mix" becomes "mix.mp3" for the filter "MP3 Files (*.mp3)|*.mp3": a file
// name without a dot gets the suffix of the filter's first pattern, as Qt's
// own dialog gives its default suffix.
QString withFilterSuffix(const QString& path, const QString& barFilter) {
    const QString pattern =
        barFilter.section(QLatin1Char('|'), 1, 1).section(QLatin1Char(';'), 0, 0);
    const QString suffix = pattern.startsWith(QStringLiteral("*.")) ? pattern.mid(1) : QString();
    if (path.isEmpty() || suffix.isEmpty() || suffix.contains(QLatin1Char('*')) ||
        QFileInfo(path).fileName().contains(QLatin1Char('.'))) {
        return path;
    }
    return path + suffix;
}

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
    // Qt's dialog confirms an overwrite unless told not to. It is given no
    // default suffix: the desktop's dialogs would add it after their question,
    // so CommonDialog adds it and asks itself.
    return QFileDialog::getSaveFileName(owner, title, startPathOf(startFolder, startName),
                                        caseBlindNameFilter(nameFilter), nullptr, kFilterOptions);
}

bool QtFileChooser::confirmReplace(QWidget* owner, const QString& title, const QString& path) {
    // The words of Qt's own dialog.
    return QMessageBox::warning(owner, title,
                                QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                    .arg(QFileInfo(path).fileName()),
                                QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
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
    QString folder = takeStartFolder();
    QString startName = fileName_;
    for (;;) {
        const QString typed =
            chooser_.getSaveFileName(owner_, title_, folder, startName, qtNameFilter(filter_));
        fileName_ = withFilterSuffix(typed, filter_);
        if (fileName_ == typed || !QFileInfo::exists(fileName_) ||
            chooser_.confirmReplace(owner_, title_, fileName_)) {
            break;
        }
        // Not to be replaced: the dialog again, where the user left it.
        folder = QFileInfo(typed).path();
        startName = QFileInfo(typed).fileName();
    }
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
