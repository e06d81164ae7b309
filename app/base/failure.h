// A run-time failure as the program's error report shows it: the platform's
// description and, where callers tell failures apart, an error number; for a
// failed file operation also the file and the reason apart.
#pragma once

#include <QString>
#include <stdexcept>

#include "app/base/errornumbers.h"

namespace duetwave {

class RuntimeFailure : public std::runtime_error {
  public:
    RuntimeFailure(int number, const QString& description)
        : std::runtime_error(description.toStdString()),
          number_(number),
          description_(description),
          reason_(description) {}
    // A failure about one file: the description reads "reason: path".
    // systemError: the system's error code behind it, where there is one.
    RuntimeFailure(int number, const QString& reason, const QString& path, int systemError = 0)
        : RuntimeFailure(number, QStringLiteral("%1: %2").arg(reason, path)) {
        reason_ = reason;
        path_ = path;
        systemError_ = systemError;
    }

    int number() const { return number_; }
    const QString& description() const { return description_; }
    // The description without the file, and the file (empty when none).
    const QString& reason() const { return reason_; }
    const QString& path() const { return path_; }
    int systemError() const { return systemError_; }

  private:
    int number_;
    int systemError_ = 0;
    QString description_;
    QString reason_;
    QString path_;
};

// The failure for a failed file operation, worded from the system's error code.
RuntimeFailure fileFailure(int errnoValue, const QString& path);

}  // namespace duetwave
