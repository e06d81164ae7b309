// Messages as the program gives them, behind one interface: the window
// program shows real boxes, the command-line tool prints, tests record. A
// warning is the program's own text; a run-time failure is handed up as data,
// for each shell to present in its own way.
#pragma once

#include <QString>

#include "core/floor/failure.h"

namespace duetwave {

inline constexpr char kApplicationTitle[] = "Duetwave";

// Message box styles: the button is always OK; the number chooses the icon.
enum class MessageStyle : int {
    Plain = 0,
    Critical = 16,
    Exclamation = 48,
};

class MessageSink {
  public:
    virtual ~MessageSink() = default;
    // Shows one message and returns when the user has closed it. An empty
    // caption stands for the application title.
    virtual void showMessage(const QString& text, MessageStyle style,
                             const QString& caption = QString()) = 0;
    // Presents a failure and returns when the user has seen it.
    virtual void showFailure(const FailureReport& report) = 0;
};

inline QString captionOrTitle(const QString& caption) {
    return caption.isEmpty() ? QString::fromLatin1(kApplicationTitle) : caption;
}

}  // namespace duetwave
