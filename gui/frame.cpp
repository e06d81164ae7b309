/*
 * Draws a group box with its caption set into an etched border, and leaves the drawing to
 * QGroupBox whenever a style sheet is set on the frame, its window or the application.
 */
#include "gui/frame.h"

#include <QApplication>
#include <QPainter>

namespace duetwave {

Frame::Frame(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

void Frame::paintEvent(QPaintEvent* event) {
    // A sheet at any of those three levels means a skin is active, and the sheet's drawing takes
    // over.
    if (!styleSheet().isEmpty() || !window()->styleSheet().isEmpty() ||
        !qApp->styleSheet().isEmpty()) {
        QGroupBox::paintEvent(event);
        return;
    }
    constexpr int kCaptionLeftPixels = 6;
    constexpr int kCaptionPaddingPixels = 2;
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int captionHeight = metrics.height();
    // The border's top runs at half the caption height, e.g. y 7 for a 14-pixel font, so the
    // caption sits across it. The right and bottom are pulled in 2 pixels to leave room for the
    // light copy drawn 1 pixel down and to the right.
    const QRect edge = rect().adjusted(0, captionHeight / 2, -2, -2);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(edge);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(edge.translated(1, 1));
    if (!title().isEmpty()) {
        const QRect caption(kCaptionLeftPixels, 0,
                            metrics.horizontalAdvance(title()) + 2 * kCaptionPaddingPixels,
                            captionHeight);
        // Filling the caption box with the window brush breaks the border under the text.
        painter.fillRect(caption, palette().window());
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::WindowText));
        painter.drawText(caption, Qt::AlignCenter | Qt::TextSingleLine, title());
    }
}

}  // namespace duetwave
