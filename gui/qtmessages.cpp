/*
 * Turns the program's messages into modal Qt message boxes. The text's line breaks are converted,
 * the style picks the icon, and a failure report is formatted into an error text shown with the
 * exclamation style. Each box is returned to its caller as a unique pointer and shown over the
 * active window.
 */
#include "gui/qtmessages.h"

#include <QApplication>

#include "gui/maker.h"

namespace duetwave {

QString boxText(const QString& text) {
    QString shown = text;
    // CR LF pairs are replaced first, so each pair becomes one line feed rather than two. A lone
    // CR then becomes a line feed, so the failure text's double CR still leaves a blank line.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

QMessageBox::Icon boxIcon(MessageStyle style) {
    switch (style) {
        case MessageStyle::Critical:
            return QMessageBox::Critical;
        case MessageStyle::Exclamation:
            return QMessageBox::Warning;
        case MessageStyle::Plain:
            break;
    }
    // Plain, and any value outside the enumeration, gets no icon.
    return QMessageBox::NoIcon;
}

QString applicationErrorText(const FailureReport& report) {
    return report.description + QStringLiteral("\r\nin Blendmate11/7/2013.") + report.location +
           QStringLiteral(" at line ") + QString::number(report.line) +
           QStringLiteral("\r\rPlease email screenshot of this message to ") +
           QString::fromLatin1(maker::kSupportEmail);
}

std::unique_ptr<QMessageBox> makeMessageBox(const QString& text, MessageStyle style,
                                            const QString& caption, QWidget* owner) {
    auto box = std::make_unique<QMessageBox>(boxIcon(style), captionOrTitle(caption), boxText(text),
                                             QMessageBox::Ok, owner);
    // Paths and file names are shown as they are, never read as markup.
    box->setTextFormat(Qt::PlainText);
    return box;
}

void QtMessageSink::showMessage(const QString& text, MessageStyle style, const QString& caption) {
    const auto box = makeMessageBox(text, style, caption, QApplication::activeWindow());
    box->exec();
}

void QtMessageSink::showFailure(const FailureReport& report) {
    showMessage(applicationErrorText(report), MessageStyle::Exclamation,
                QString::fromLatin1(kApplicationErrorCaption));
}

}  // namespace duetwave
