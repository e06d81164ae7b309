/*
 * Turns a caught exception into a FailureReport and passes reports to the sink. describe also
 * serves handUp, so a failure that a callee already wrapped keeps the procedure and statement
 * where it first failed.
 */
#include "core/floor/errorreport.h"

namespace duetwave {

FailureReport ErrorReport::describe(std::exception_ptr failure, const QString& location, int line) {
    FailureReport report;
    report.location = location;
    report.line = line;
    try {
        std::rethrow_exception(failure);
    } catch (const RuntimeFailure& f) {
        // A RuntimeFailure's report is kept whole; the caller's location and line only fill one
        // left empty.
        report = f.report();
        if (report.location.isEmpty()) {
            report.location = location;
            report.line = line;
        }
        return report;
    } catch (const std::bad_alloc&) {
        report.description = QStringLiteral("Out of memory");
        report.number = errnum::kOutOfMemory;
    } catch (const std::exception& e) {
        report.description = QString::fromLocal8Bit(e.what());
    } catch (...) {
        report.description = QStringLiteral("Unknown failure");
    }
    // Only failures that are not RuntimeFailures reach here, and they name no file, so the reason
    // is the whole description.
    report.reason = report.description;
    return report;
}

void ErrorReport::report(int line, std::exception_ptr failure) {
    sink_.showFailure(describe(failure, location_, line));
}

void ErrorReport::report(int line, const QString& description) {
    FailureReport report;
    report.description = description;
    report.reason = description;
    report.location = location_;
    report.line = line;
    sink_.showFailure(report);
}

}  // namespace duetwave
