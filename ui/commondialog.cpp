#include "ui/commondialog.h"

#include <QFileDialog>
#include <QWidget>

namespace duetwave {

QString QtFileChooser::getOpenFileName(QWidget* owner, const QString& title,
                                       const QString& startName, const QString& nameFilter) {
    return QFileDialog::getOpenFileName(owner, title, startName, nameFilter);
}

QString QtFileChooser::getSaveFileName(QWidget* owner, const QString& title,
                                       const QString& startName, const QString& nameFilter) {
    // Qt's dialog confirms an overwrite unless told not to, and adds no suffix
    // of its own: a name typed without ".mp3" comes back without it.
    return QFileDialog::getSaveFileName(owner, title, startName, nameFilter);
}

CommonDialog::CommonDialog(FileChooser& chooser, QWidget* owner)
    : QObject(owner), chooser_(chooser), owner_(owner) {
    setObjectName(QStringLiteral("CommonDialog1"));
}

void CommonDialog::showOpen() {
    fileName_ = chooser_.getOpenFileName(owner_, title_, fileName_, qtNameFilter(filter_));
}

void CommonDialog::showSave() {
    fileName_ = chooser_.getSaveFileName(owner_, title_, fileName_, qtNameFilter(filter_));
}

}  // namespace duetwave
