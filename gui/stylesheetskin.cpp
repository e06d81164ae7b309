/*
 * Implements the skin framework as a Qt style sheet: loadSkin reads a whole file as UTF-8, and
 * applyWindow sets it on a window.
 */
#include "gui/stylesheetskin.h"

#include <QFile>
#include <QWidget>

namespace duetwave {

StyleSheetSkin::StyleSheetSkin(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("SkinFramework1"));
}

bool StyleSheetSkin::loadSkin(const QString& path, const QString& iniName) {
    Q_UNUSED(iniName);
    // Cleared first, so after a failed load applyWindow sets an empty sheet.
    styleSheet_.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    styleSheet_ = QString::fromUtf8(file.readAll());
    return true;
}

void StyleSheetSkin::applyWindow(QWidget& window) {
    window.setStyleSheet(styleSheet_);
}

}  // namespace duetwave
