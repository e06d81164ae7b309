/*
 * Start-up helpers that work on a window or the desktop rather than on the main window's own
 * state: applying an optional skin file, opening the home page on a random draw, and reading a
 * cursor file with its hotspot. Each function stands alone and takes what it works on as
 * parameters. File and picture failures come back as RuntimeFailure exceptions.
 */
#include "gui/mainmodule.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QUrl>
#include <QWidget>
#include <QtEndian>
#include <cmath>

#include "core/floor/failure.h"
#include "core/floor/fileexists.h"
#include "core/floor/programfolder.h"
#include "gui/desktop.h"
#include "gui/skinframework.h"

namespace duetwave::Main {

namespace {

constexpr char kSkinFolder[] = "x";
constexpr char kSkinFile[] = "o.cjs";
constexpr int kHomePageDraw = 7;

// Sets the colour on the widget's own background role and turns on fill, so the colour shows even
// on widgets that paint no background by default.
void giveBackground(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    // Check boxes and radio buttons fill with their own role, not Window.
    palette.setColor(widget.backgroundRole(), colour);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

// The control kinds that draw on the window background, and so need the button face under a skin.
bool isFramedControl(const QWidget* widget) {
    return qobject_cast<const QGroupBox*>(widget) || qobject_cast<const QCheckBox*>(widget) ||
           qobject_cast<const QRadioButton*>(widget) || qobject_cast<const QLabel*>(widget);
}

}  // namespace

void ApplySkin(QWidget& window, SkinFramework& skinFramework, const QString& programFolder) {
    // A listing, not an open: only an ordinary file of exactly that name counts.
    const QString skinFolder = inFolder(programFolder, QString::fromLatin1(kSkinFolder));
    const QString skinFile = inFolder(skinFolder, QString::fromLatin1(kSkinFile));
    if (!passesPresenceTest(skinFile)) {
        return;
    }
    // Taken from the application palette, so the window and each framed control get the same face
    // colour.
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    giveBackground(window, buttonFace);
    // findChildren searches recursively, so controls inside frames are reached too.
    for (QWidget* control : window.findChildren<QWidget*>()) {
        if (isFramedControl(control)) {
            giveBackground(*control, buttonFace);
        }
    }
    skinFramework.loadSkin(skinFile, QString());
    skinFramework.setOptions(skinFramework.options() | 1);
    skinFramework.setMember5(true);
    skinFramework.setMember10(true);
    skinFramework.applyWindow(window);
}

void OpenHomePageAtRandom(RandomSource& random, DesktopServices& desktop, const QUrl& homePage) {
    // When r lies in [0, 1) the draw is 1 to 100. Example: r = 0.063 gives floor(6.3) + 1 = 7, the
    // only value that opens the page.
    const int draw = static_cast<int>(std::floor(random.nextUnit() * 100)) + 1;
    if (draw != kHomePageDraw) {
        return;
    }
    desktop.startOpening(homePage);
}

// Reads the whole file, decodes it as an ICO-format picture and, for a cursor, adds the hotspot
// from its header. A file that can't be opened fails as File not found when it is absent and as a
// path/file access error otherwise. Bytes that don't decode fail as Invalid picture.
QCursor LoadCursorFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!file.exists()) {
            throw RuntimeFailure(errnum::kFileNotFound, QStringLiteral("File not found"));
        }
        throw RuntimeFailure(errnum::kPathFileAccessError,
                             QStringLiteral("Path/File access error"));
    }
    const QByteArray bytes = file.readAll();
    const QImage picture = QImage::fromData(bytes, "ico");
    if (picture.isNull()) {
        throw RuntimeFailure(errnum::kInvalidPicture, QStringLiteral("Invalid picture"));
    }
    // The picture reader drops the hotspot, which a cursor file keeps in its
    // first directory entry where an icon file has planes and bit count.
    constexpr int kDirectoryBytes = 6;
    constexpr int kEntryBytes = 16;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    // The 16-bit type field at offset 2 is 2 for a cursor file. An icon file, or one too short to
    // hold a directory entry, becomes a cursor with the default hotspot.
    const bool isCursor = qFromLittleEndian<quint16>(data + 2) == 2;
    if (!isCursor || bytes.size() < kDirectoryBytes + kEntryBytes) {
        return QCursor(QPixmap::fromImage(picture));
    }
    // The hotspot's x and y sit 4 and 6 bytes into the first 16-byte entry, which follows the
    // 6-byte header.
    const int hotX = qFromLittleEndian<quint16>(data + kDirectoryBytes + 4);
    const int hotY = qFromLittleEndian<quint16>(data + kDirectoryBytes + 6);
    // The hotspot is clamped into the picture, e.g. an x of 40 on a 32-pixel-wide picture becomes
    // 31.
    return QCursor(QPixmap::fromImage(picture), qMin(hotX, picture.width() - 1),
                   qMin(hotY, picture.height() - 1));
}

}  // namespace duetwave::Main
