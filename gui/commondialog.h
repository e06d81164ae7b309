// The file dialog component "CommonDialog1": a file name, a title and a filter
// kept between uses, shown as an open or a save dialog in a folder it chooses.
// Who answers the dialog is a FileChooser, so tests can play the user.
#pragma once

#include <QObject>
#include <QString>

#include "job/filedialog.h"

class QWidget;

namespace duetwave {

class SettingsStore;

class FileChooser {
  public:
    virtual ~FileChooser() = default;
    // Each returns the full path chosen, or empty text when the user cancelled.
    // startFolder: where the dialog opens; startName: the file name it starts
    // with; nameFilter: Qt's form, as the user is to see it.
    virtual QString getOpenFileName(QWidget* owner, const QString& title,
                                    const QString& startFolder, const QString& startName,
                                    const QString& nameFilter) = 0;
    // Asks before an existing file is replaced.
    virtual QString getSaveFileName(QWidget* owner, const QString& title,
                                    const QString& startFolder, const QString& startName,
                                    const QString& nameFilter) = 0;
};

// The system's file dialogs (filechooser_posix.cpp, filechooser_windows.cpp):
// the desktop's, or Qt's own where the desktop has none, on Linux; Windows'
// own there. Both list the filter's files in any letter case, and the Save
// dialog adds no extension to a name typed without one.
class QtFileChooser final : public FileChooser {
  public:
    QString getOpenFileName(QWidget* owner, const QString& title, const QString& startFolder,
                            const QString& startName, const QString& nameFilter) override;
    QString getSaveFileName(QWidget* owner, const QString& title, const QString& startFolder,
                            const QString& startName, const QString& nameFilter) override;
};

class CommonDialog final : public QObject, public FileDialog {
    Q_OBJECT
  public:
    // settings: where the folder the user last chose is kept between starts.
    // owner: the window the dialogs are modal to; it also owns this object.
    CommonDialog(FileChooser& chooser, SettingsStore& settings, QString programFolder,
                 QWidget* owner);

    void setFileName(const QString& fileName) override { fileName_ = fileName; }
    QString fileName() const override { return fileName_; }
    void setDialogTitle(const QString& title) override { title_ = title; }
    QString dialogTitle() const { return title_; }
    void setFilter(const QString& filter) override { filter_ = filter; }
    QString filter() const { return filter_; }
    // A path whose folder the next dialog opens in, such as a path box's text;
    // that dialog only. Without one a dialog opens where the user last chose a
    // file (dialogStartFolder has the whole rule).
    void setStartPath(const QString& path) { startPath_ = path; }
    void showOpen() override;
    // The name comes back exactly as the user typed or picked it: nothing is
    // added to a name typed without ".mp3".
    void showSave() override;

  private:
    QString takeStartFolder();
    void rememberFolderOf(const QString& chosenPath);

    FileChooser& chooser_;
    SettingsStore& settings_;
    QString programFolder_;
    QWidget* owner_;
    QString fileName_;
    QString title_;
    QString filter_;
    QString startPath_;
};

}  // namespace duetwave
