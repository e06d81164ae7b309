// The program's one convention for run-time failures in numbered procedures:
// each statement carries a number; a failing statement hands a report naming
// the procedure and the number to the message sink (the window shows it as
// its "Application Error" box), then the procedure goes on with the next
// statement. A failing condition goes on into its guarded branch.
#pragma once

#include <QString>
#include <exception>
#include <utility>

#include "core/floor/failure.h"
#include "core/floor/messages.h"

namespace duetwave {

class ErrorReport {
  public:
    // location: the window or module and the procedure, e.g. "Form1.Form_Load".
    ErrorReport(MessageSink& sink, QString location)
        : sink_(sink), location_(std::move(location)) {}

    // Runs one numbered statement. Returns false when it failed (the report has
    // then been shown and the caller goes on with the next statement).
    template <class Statement>
    bool run(int line, Statement&& statement) {
        try {
            std::forward<Statement>(statement)();
            return true;
        } catch (...) {
            report(line, std::current_exception());
            return false;
        }
    }

    // Evaluates a numbered condition. A failure is reported and counts as true,
    // since the statement that follows a multi-line condition is its branch.
    template <class Predicate>
    bool condition(int line, Predicate&& predicate) {
        try {
            return std::forward<Predicate>(predicate)();
        } catch (...) {
            report(line, std::current_exception());
            return true;
        }
    }

    void report(int line, std::exception_ptr failure);
    void report(int line, const QString& description);

    const QString& location() const { return location_; }

    // The report of a failure at a statement of a procedure. A failure that
    // already names its procedure and statement (one reported by a callee
    // with a report of its own) keeps them.
    static FailureReport describe(std::exception_ptr failure, const QString& location = QString(),
                                  int line = 0);

    // Runs one numbered statement of a procedure that hands its failures up
    // rather than showing them: a failure leaves it naming the procedure and
    // the statement, as the error report would show them.
    template <class Statement>
    static void handUp(const QString& location, int line, Statement&& statement) {
        try {
            std::forward<Statement>(statement)();
        } catch (const std::exception&) {  // a RuntimeFailure among them; a stop passes
            throw RuntimeFailure(describe(std::current_exception(), location, line));
        }
    }

  private:
    MessageSink& sink_;
    QString location_;
};

}  // namespace duetwave
