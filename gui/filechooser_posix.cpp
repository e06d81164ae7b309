#include <QDir>
#include <QFileDialog>

#include "gui/commondialog.h"
#include "gui/dialogrules.h"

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

}  // namespace duetwave
