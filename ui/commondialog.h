// The file dialog component "CommonDialog1": a file name, a title and a filter
// kept between uses, shown as an open or a save dialog. Who answers the dialog
// is a FileChooser, so tests can play the user.
#pragma once

#include <QObject>
#include <QString>

#include "app/filedialog.h"

class QWidget;

namespace duetwave {

class FileChooser {
  public:
    virtual ~FileChooser() = default;
    // Each returns the full path chosen, or empty text when the user cancelled.
    // startName: the file name the dialog starts with; nameFilter: Qt's form.
    virtual QString getOpenFileName(QWidget* owner, const QString& title, const QString& startName,
                                    const QString& nameFilter) = 0;
    // Asks before an existing file is replaced.
    virtual QString getSaveFileName(QWidget* owner, const QString& title, const QString& startName,
                                    const QString& nameFilter) = 0;
};

// The desktop's file dialogs.
class QtFileChooser final : public FileChooser {
  public:
    QString getOpenFileName(QWidget* owner, const QString& title, const QString& startName,
                            const QString& nameFilter) override;
    QString getSaveFileName(QWidget* owner, const QString& title, const QString& startName,
                            const QString& nameFilter) override;
};

class CommonDialog final : public QObject, public FileDialog {
    Q_OBJECT
  public:
    // owner: the window the dialogs are modal to; it also owns this object.
    CommonDialog(FileChooser& chooser, QWidget* owner);

    void setFileName(const QString& fileName) override { fileName_ = fileName; }
    QString fileName() const override { return fileName_; }
    void setDialogTitle(const QString& title) override { title_ = title; }
    QString dialogTitle() const { return title_; }
    void setFilter(const QString& filter) override { filter_ = filter; }
    QString filter() const { return filter_; }
    void showOpen() override;
    void showSave() override;

  private:
    FileChooser& chooser_;
    QWidget* owner_;
    QString fileName_;
    QString title_;
    QString filter_;
};

}  // namespace duetwave
