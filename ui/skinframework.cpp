/*
 * Reads a style sheet file into memory and hands it to a widget, while the option and switch
 * setters only store their values. Each method first appends an entry to calls_, so the log keeps
 * call order and records failed loads too. Load before applying, since applyWindow uses whatever
 * sheet is held at that moment.
 */
#include "ui/skinframework.h"

#include <QFile>
#include <QWidget>

namespace duetwave {

namespace {

QString onOff(bool on) {
    // Spells the flag as text for the call log, giving entries such as "5 set true".
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

SkinFramework::SkinFramework(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("SkinFramework1"));
}

bool SkinFramework::loadSkin(const QString& path, const QString& iniName) {
    Q_UNUSED(iniName);
    calls_ << QStringLiteral("2 load ") + path;
    // Cleared before the file is opened, so a failed load leaves no sheet and a later apply gives
    // the window an empty one.
    styleSheet_.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    styleSheet_ = QString::fromUtf8(file.readAll());
    return true;
}

int SkinFramework::options() {
    calls_ << QStringLiteral("1 get");
    return options_;
}

void SkinFramework::setOptions(int flags) {
    calls_ << QStringLiteral("1 set ") + QString::number(flags);
    options_ = flags;
}

void SkinFramework::setMember5(bool on) {
    calls_ << QStringLiteral("5 set ") + onOff(on);
    member5_ = on;
}

void SkinFramework::setMember10(bool on) {
    calls_ << QStringLiteral("10 set ") + onOff(on);
    member10_ = on;
}

void SkinFramework::applyWindow(QWidget& window) {
    calls_ << QStringLiteral("3 apply ") + window.objectName();
    // An empty sheet, from no load or a failed one, removes the window's style sheet.
    window.setStyleSheet(styleSheet_);
}

}  // namespace duetwave
