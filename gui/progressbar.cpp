#include "gui/progressbar.h"

#include <QAccessible>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include "gui/accessibility.h"

namespace duetwave {

ProgressBar::ProgressBar(QWidget* parent)
    : QWidget(parent), text_(QString::fromLatin1(kProgressRestText)) {
    setFocusPolicy(Qt::NoFocus);
    describeToScreenReaders();
}

void ProgressBar::setValue(int value) {
    checkProgressValue(value);
    if (value != value_) {
        value_ = value;
        update();
        QAccessibleValueChangeEvent changed(this, value_);
        QAccessible::updateAccessibility(&changed);
    }
}

void ProgressBar::setText(const QString& text) {
    if (text != text_) {
        text_ = text;
        update();
        // The text is the bar's name to a screen reader.
        QAccessibleEvent renamed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    }
}

void ProgressBar::setMember2(int value) {
    member2_ = value;
}

QSize ProgressBar::sizeHint() const {
    return {200, fontMetrics().height() + 8};
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionProgressBar option;
    option.initFrom(this);
    option.state |= QStyle::State_Horizontal;
    option.minimum = 0;
    option.maximum = 100;
    option.progress = value_;
    option.textVisible = false;
    style()->drawControl(QStyle::CE_ProgressBarGroove, &option, &painter, this);
    style()->drawControl(QStyle::CE_ProgressBarContents, &option, &painter, this);

    // The text is drawn by hand rather than through a format string, so a file
    // name holding "%p" or "%v" shows as it is. Over the filled part it takes
    // the highlighted-text colour so it stays readable.
    const QRect area = rect();
    const int filledWidth = area.width() * value_ / 100;
    const QRect filled(area.x(), area.y(), filledWidth, area.height());
    const QRect empty(area.x() + filledWidth, area.y(), area.width() - filledWidth, area.height());
    const QString shown =
        fontMetrics().elidedText(text_, Qt::ElideMiddle, area.width() - 8, Qt::TextSingleLine);
    painter.save();
    painter.setClipRect(empty);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, shown);
    painter.setClipRect(filled);
    painter.setPen(palette().color(QPalette::HighlightedText));
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, shown);
    painter.restore();
}

}  // namespace duetwave
