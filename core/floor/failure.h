// The program's one failure: a RuntimeFailure carries a FailureReport, the
// data each shell turns into its own words. Inside the core every failure
// travels as this exception; a stage hands it up as data at its end.
#pragma once

#include <QString>
#include <stdexcept>

#include "core/floor/errornumbers.h"

namespace duetwave {

struct FailureReport {
    // What went wrong, as far as a shell words it differently.
    enum class Kind {
        RunTime,           // a run-time failure: the window's "Application Error" box
        UnreadableInput,   // an input that cannot be opened, or no decoder takes
        InputTooLong,      // an input that decodes to more than a WAV file holds
        EncoderFailed,     // the encoder missing, failing or crashing
        OutputNotWritten,  // the encoder could not write the output; systemError says why
    };
    Kind kind = Kind::RunTime;
    QString description;  // as the platform words it, the file included where there is one
    int number = 0;       // the program's error number (errnum)
    QString location;     // the window or module and the procedure, e.g. "Form1.Form_Load"
    int line = 0;         // the number of the failing statement
    QString reason;       // the description without the file
    QString path;         // the file the failure is about; empty when none
    int systemError = 0;  // the system's error code behind it (ENOSPC, EROFS ...); 0 when none
};

class RuntimeFailure : public std::runtime_error {
  public:
    RuntimeFailure(int number, const QString& description);
    // A failure about one file: the description reads "reason: path".
    // systemError: the system's error code behind it, where there is one.
    RuntimeFailure(int number, const QString& reason, const QString& path, int systemError = 0);
    // A failure of a kind the shells word in their own way.
    RuntimeFailure(FailureReport::Kind kind, int number, const QString& reason,
                   const QString& path);
    explicit RuntimeFailure(FailureReport report);

    int number() const { return report_.number; }
    const QString& description() const { return report_.description; }
    // The description without the file, and the file (empty when none).
    const QString& reason() const { return report_.reason; }
    const QString& path() const { return report_.path; }
    FailureReport::Kind kind() const { return report_.kind; }
    int systemError() const { return report_.systemError; }
    const FailureReport& report() const { return report_; }

  private:
    FailureReport report_;
};

// The failure for a failed file operation, worded from the system's error code.
RuntimeFailure fileFailure(int errnoValue, const QString& path);

}  // namespace duetwave
