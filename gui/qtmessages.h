// Message boxes on the desktop: the program's styles 0, 16 and 48 as Qt's
// plain, critical and warning boxes with one OK button, and a failure as the
// "Application Error" box.
#pragma once

#include <QMessageBox>
#include <memory>

#include "core/floor/messages.h"

namespace duetwave {

// The texts use carriage returns for line breaks; Qt wants line feeds.
QString boxText(const QString& text);

QMessageBox::Icon boxIcon(MessageStyle style);

inline constexpr char kApplicationErrorCaption[] = "Application Error";

// The "Application Error" box's text: the description, then where it happened
// and whom to tell.
QString applicationErrorText(const FailureReport& report);

// The box as it would be shown, for showing or for looking at.
std::unique_ptr<QMessageBox> makeMessageBox(const QString& text, MessageStyle style,
                                            const QString& caption, QWidget* owner);

class QtMessageSink final : public MessageSink {
  public:
    void showMessage(const QString& text, MessageStyle style, const QString& caption) override;
    // The "Application Error" box, exclamation icon and OK only.
    void showFailure(const FailureReport& report) override;
};

}  // namespace duetwave
