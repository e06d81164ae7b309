// A run-time failure as the program's error report shows it: the platform's
// description and, where callers tell failures apart, an error number.
#pragma once

#include <QString>
#include <stdexcept>

namespace duetwave {

// Error numbers that callers look at.
namespace errnum {
inline constexpr int kOverflow = 6;
inline constexpr int kBadFileNameOrNumber = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kDiskFull = 61;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;
inline constexpr int kInvalidPropertyValue = 380;
}  // namespace errnum

class RuntimeFailure : public std::runtime_error {
  public:
    RuntimeFailure(int number, const QString& description)
        : std::runtime_error(description.toStdString()),
          number_(number),
          description_(description) {}

    int number() const { return number_; }
    const QString& description() const { return description_; }

  private:
    int number_;
    QString description_;
};

// The failure for a failed file operation, worded from the system's error code.
RuntimeFailure fileFailure(int errnoValue, const QString& path);

}  // namespace duetwave
