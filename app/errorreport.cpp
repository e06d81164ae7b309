/*
 * Shows the exclamation message for an unexpected failure. describe turns any caught exception
 * into one line of text, text frames that line with the location, the line number and where to
 * send a screenshot, and report hands the result and the caption to the message sink.
 */
#include "app/errorreport.h"

#include "app/maker.h"

namespace duetwave {

QString ErrorReport::text(const QString& description, const QString& location, int line) {
    return description + QStringLiteral("\r\nin Blendmate11/7/2013.") + location +
           QStringLiteral(" at line ") + QString::number(line) +
           QStringLiteral("\r\rPlease email screenshot of this message to ") +
           QString::fromLatin1(maker::kSupportEmail);
}

// The rethrow lets the most specific handler run. RuntimeFailure comes first, so its own
// description wins over the what() text it also carries.
QString ErrorReport::describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RuntimeFailure& f) {
        return f.description();
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown failure");
    }
}

void ErrorReport::report(int line, std::exception_ptr failure) {
    report(line, describe(failure));
}

void ErrorReport::report(int line, const QString& description) {
    sink_.showMessage(text(description, location_, line), MessageStyle::Exclamation,
                      QString::fromLatin1(kCaption));
}

}  // namespace duetwave
