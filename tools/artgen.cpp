// Draws the program's own art at build time: the application icon in its
// theme sizes and as the Windows programs' icon file, the hand cursor
// "HAND-M.CUR" and the splash picture. Everything is computed from fixed
// shapes and formulas, so every build writes the same files.
//
// Usage: duetwave_artgen PROGRAM_DIR ICON_THEME_DIR
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

const QColor kWarmWave(255, 138, 61);
const QColor kCoolWave(61, 214, 255);
const QColor kDeepBlue(22, 27, 66);
const QColor kDeepViolet(62, 30, 96);

// One of the two voices: a swelling and fading sum of partials, in -1..1.
double voice(double t, int which) {
    const double pi = std::numbers::pi;
    if (which == 0) {
        const double swell = 0.55 + 0.45 * std::sin(2 * pi * (t * 1.3 + 0.1));
        return swell * (0.7 * std::sin(2 * pi * 9 * t) + 0.3 * std::sin(2 * pi * 23 * t + 1.0));
    }
    const double swell = 0.55 + 0.45 * std::sin(2 * pi * (t * 1.7 + 0.55));
    return swell * (0.65 * std::sin(2 * pi * 7 * t + 2.0) + 0.35 * std::sin(2 * pi * 17 * t));
}

// A voice's envelope as a filled band around the centre line.
QPainterPath waveBand(const QRectF& area, int which, int stepCount) {
    QPainterPath upper;
    QPainterPath band;
    QPolygonF top;
    QPolygonF bottom;
    const double centreY = area.center().y();
    const double halfHeight = area.height() / 2;
    for (int i = 0; i <= stepCount; ++i) {
        const double t = static_cast<double>(i) / stepCount;
        // Taper both ends so the band grows out of the line and back into it.
        const double taper = std::sin(std::numbers::pi * t);
        const double value = std::abs(voice(t, which)) * taper;
        const double x = area.left() + t * area.width();
        top << QPointF(x, centreY - value * halfHeight);
        bottom.prepend(QPointF(x, centreY + value * halfHeight));
    }
    band.addPolygon(top + bottom);
    band.closeSubpath();
    return band;
}

QPainterPath waveLine(const QRectF& area, int which, int stepCount) {
    QPainterPath line;
    const double centreY = area.center().y();
    const double halfHeight = area.height() / 2;
    for (int i = 0; i <= stepCount; ++i) {
        const double t = static_cast<double>(i) / stepCount;
        const double value = voice(t, which) * std::sin(std::numbers::pi * t);
        const QPointF point(area.left() + t * area.width(), centreY - value * halfHeight);
        if (i == 0) {
            line.moveTo(point);
        } else {
            line.lineTo(point);
        }
    }
    return line;
}

void drawWaves(QPainter& painter, const QRectF& area, double lineWidth) {
    const int stepCount = std::max(64, static_cast<int>(area.width() * 2));
    for (int which = 0; which < 2; ++which) {
        QColor fill = which == 0 ? kWarmWave : kCoolWave;
        fill.setAlphaF(0.45f);
        painter.fillPath(waveBand(area, which, stepCount), fill);
    }
    for (int which = 0; which < 2; ++which) {
        painter.setPen(QPen(which == 0 ? kWarmWave : kCoolWave, lineWidth, Qt::SolidLine,
                            Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(waveLine(area, which, stepCount));
    }
}

QImage drawIcon(int sizePixels) {
    QImage icon(sizePixels, sizePixels, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(sizePixels / 64.0, sizePixels / 64.0);
    QLinearGradient background(0, 0, 64, 64);
    background.setColorAt(0, kDeepViolet);
    background.setColorAt(1, kDeepBlue);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(2, 2, 60, 60), 13, 13);
    painter.fillPath(tile, background);
    painter.setClipPath(tile);
    // Small icons get fewer, bolder strokes so the two voices stay apart.
    const double lineWidth = sizePixels <= 16 ? 4.0 : sizePixels <= 32 ? 2.6 : 1.8;
    drawWaves(painter, QRectF(6, 14, 52, 36), lineWidth);
    return icon;
}

// The pointing hand, 32 by 32, index finger up; its tip is the hotspot.
constexpr int kCursorPixels = 32;
constexpr int kHotspotX = 11;
constexpr int kHotspotY = 1;

QImage drawHandCursor() {
    QImage cursor(kCursorPixels, kCursorPixels, QImage::Format_ARGB32);
    cursor.fill(Qt::transparent);
    QPainter painter(&cursor);
    painter.setRenderHint(QPainter::Antialiasing);

    auto rounded = [](const QRectF& rect, double radius) {
        QPainterPath part;
        part.addRoundedRect(rect, radius, radius);
        return part;
    };
    QPainterPath thumb = rounded(QRectF(-2.25, -6, 4.5, 12), 2.25);
    QTransform thumbPlace;
    thumbPlace.translate(7.0, 19.5);
    thumbPlace.rotate(-35);
    // One outline for the whole hand: overlapping parts are merged, not drawn
    // over each other.
    const QPainterPath hand = rounded(QRectF(8.5, 1.5, 5, 17), 2.5)  // index finger
                                  .united(rounded(QRectF(13.5, 9.5, 5, 9), 2.5))
                                  .united(rounded(QRectF(18.5, 10.5, 4, 8), 2))
                                  .united(rounded(QRectF(22.5, 12.5, 4, 7), 2))
                                  .united(rounded(QRectF(8.5, 14.5, 18, 11), 3))  // palm
                                  .united(thumbPlace.map(thumb))
                                  .united(rounded(QRectF(11.5, 22.5, 12, 8), 1));  // wrist

    painter.fillPath(hand, Qt::white);
    painter.setPen(QPen(Qt::black, 1.0));
    painter.drawPath(hand);
    // The creases between the curled fingers.
    painter.drawLine(QPointF(13.5, 12), QPointF(13.5, 16));
    painter.drawLine(QPointF(18.5, 13), QPointF(18.5, 16.5));
    painter.drawLine(QPointF(22.5, 14.5), QPointF(22.5, 17.5));
    return cursor;
}

void appendLittle16(QByteArray& bytes, int value) {
    const quint16 little = qToLittleEndian(static_cast<quint16>(value));
    bytes.append(reinterpret_cast<const char*>(&little), 2);
}

void appendLittle32(QByteArray& bytes, qint64 value) {
    const quint32 little = qToLittleEndian(static_cast<quint32>(value));
    bytes.append(reinterpret_cast<const char*>(&little), 4);
}

// One picture of a Windows icon or cursor file below 256 pixels: a 32-bit
// bitmap, bottom row first, with the AND mask that older readers need.
QByteArray bitmapEntry(const QImage& picture) {
    const int widthPixels = picture.width();
    const int heightPixels = picture.height();
    const int colourRowBytes = widthPixels * 4;
    const int maskRowBytes = ((widthPixels + 31) / 32) * 4;
    constexpr int kInfoHeaderBytes = 40;

    QByteArray entry;
    const auto put16 = [&entry](int value) { appendLittle16(entry, value); };
    const auto put32 = [&entry](qint64 value) { appendLittle32(entry, value); };
    put32(kInfoHeaderBytes);
    put32(widthPixels);
    put32(heightPixels * 2);  // colour bitmap and mask stacked
    put16(1);                 // planes
    put16(32);                // bits per pixel
    put32(0);                 // no compression
    put32((colourRowBytes + maskRowBytes) * heightPixels);
    put32(0);
    put32(0);
    put32(0);
    put32(0);

    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = heightPixels - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < widthPixels; ++x) {
            entry.append(static_cast<char>(qBlue(row[x])));
            entry.append(static_cast<char>(qGreen(row[x])));
            entry.append(static_cast<char>(qRed(row[x])));
            entry.append(static_cast<char>(qAlpha(row[x])));
        }
    }
    for (int y = heightPixels - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        QByteArray maskRow(maskRowBytes, '\0');
        for (int x = 0; x < widthPixels; ++x) {
            if (qAlpha(row[x]) == 0) {  // set bits let the screen show through
                maskRow[x / 8] = static_cast<char>(maskRow[x / 8] | (0x80 >> (x % 8)));
            }
        }
        entry.append(maskRow);
    }
    return entry;
}

// The 256-pixel picture of an icon file, which Windows reads as PNG.
QByteArray pngEntry(const QImage& picture) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

struct DirectoryEntry {
    int sizePixels;
    // An icon's planes and bits per pixel, or a cursor's hotspot.
    int first, second;
    QByteArray picture;
};

// A Windows icon (type 1) or cursor (type 2) file: the directory of its
// pictures, then the pictures.
QByteArray directoryFile(int type, const std::vector<DirectoryEntry>& entries) {
    QByteArray file;
    const auto put16 = [&file](int value) { appendLittle16(file, value); };
    const auto put32 = [&file](qint64 value) { appendLittle32(file, value); };
    put16(0);  // reserved
    put16(type);
    put16(static_cast<int>(entries.size()));
    qint64 offset = 6 + 16 * static_cast<qint64>(entries.size());
    for (const DirectoryEntry& entry : entries) {
        const char size = static_cast<char>(entry.sizePixels & 0xff);  // 0 stands for 256
        file.append(size);
        file.append(size);
        file.append('\0');  // no palette
        file.append('\0');  // reserved
        put16(entry.first);
        put16(entry.second);
        put32(entry.picture.size());
        put32(offset);
        offset += entry.picture.size();
    }
    for (const DirectoryEntry& entry : entries) file.append(entry.picture);
    return file;
}

QByteArray cursorFile(const QImage& picture, int hotX, int hotY) {
    return directoryFile(2, {{picture.width(), hotX, hotY, bitmapEntry(picture)}});
}

// The icon Windows shows for the programs, in its list and task-bar sizes.
QByteArray iconFile() {
    std::vector<DirectoryEntry> entries;
    for (int sizePixels : {16, 24, 32, 48}) {
        entries.push_back({sizePixels, 1, 32, bitmapEntry(drawIcon(sizePixels))});
    }
    entries.push_back({256, 1, 32, pngEntry(drawIcon(256))});
    return directoryFile(1, entries);
}

// The splash picture. The lowest strip stays light: the window's check box
// sits over its left end.
QImage drawSplash() {
    constexpr int kWidthPixels = 480;
    constexpr int kHeightPixels = 270;
    constexpr int kStripPixels = 14;
    QImage splash(kWidthPixels, kHeightPixels, QImage::Format_RGB32);
    QPainter painter(&splash);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QRectF art(0, 0, kWidthPixels, kHeightPixels - kStripPixels);
    QLinearGradient background(art.topLeft(), art.bottomRight());
    background.setColorAt(0, kDeepViolet);
    background.setColorAt(1, kDeepBlue);
    painter.fillRect(art, background);
    painter.fillRect(QRectF(0, art.bottom(), kWidthPixels, kStripPixels), Qt::white);
    // A thin line of both colours where the art meets the strip.
    QLinearGradient seam(0, 0, kWidthPixels, 0);
    seam.setColorAt(0, kWarmWave);
    seam.setColorAt(1, kCoolWave);
    painter.fillRect(QRectF(0, art.bottom() - 3, kWidthPixels, 3), seam);

    drawWaves(painter, QRectF(-20, 130, kWidthPixels + 40, 100), 2.0);

    QFont title(QStringLiteral("Liberation Sans"));
    title.setBold(true);
    title.setPixelSize(62);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    painter.setFont(title);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 26, kWidthPixels, 74), Qt::AlignHCenter | Qt::AlignVCenter,
                     QStringLiteral("Duetwave"));

    QFont tagline(QStringLiteral("Liberation Sans"));
    tagline.setPixelSize(18);
    painter.setFont(tagline);
    painter.setPen(QColor(214, 222, 245));
    painter.drawText(QRectF(0, 96, kWidthPixels, 24), Qt::AlignHCenter | Qt::AlignVCenter,
                     QStringLiteral("Mix two MP3 files into one"));
    return splash;
}

bool save(const QImage& image, const QString& path) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !image.save(path, "PNG")) {
        std::fprintf(stderr, "artgen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool saveBytes(const QByteArray& bytes, const QString& path) {
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        std::fprintf(stderr, "artgen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Drawing text needs a GUI application, never a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: duetwave_artgen PROGRAM_DIR ICON_THEME_DIR\n");
        return 2;
    }
    const QString programDir = QString::fromLocal8Bit(argv[1]);
    const QString themeDir = QString::fromLocal8Bit(argv[2]);

    bool written = save(drawIcon(256), programDir + QStringLiteral("/duetwave.png"));
    for (int sizePixels : {16, 32, 48, 64, 128, 256}) {
        const QString size = QString::number(sizePixels);
        written = save(drawIcon(sizePixels),
                       QStringLiteral("%1/hicolor/%2x%2/apps/duetwave.png").arg(themeDir, size)) &&
                  written;
    }
    written = saveBytes(cursorFile(drawHandCursor(), kHotspotX, kHotspotY),
                        programDir + QStringLiteral("/HAND-M.CUR")) &&
              written;
    written = save(drawSplash(), programDir + QStringLiteral("/Splash/splash.png")) && written;
    written = saveBytes(iconFile(), themeDir + QStringLiteral("/duetwave.ico")) && written;
    return written ? 0 : 1;
}
