/*
 * Builds RuntimeFailures, each constructor filling the report it carries, and maps errno values to
 * error numbers for file failures. The file constructors delegate to the plain one, then set
 * reason, path and system error, so the description reads "reason: path" while reason stays bare.
 */
#include "core/floor/failure.h"

#include <cerrno>
#include <cstring>

#include "core/floor/systemerror.h"

namespace duetwave {

RuntimeFailure::RuntimeFailure(int number, const QString& description)
    : std::runtime_error(description.toStdString()) {
    report_.number = number;
    report_.description = description;
    report_.reason = description;
}

RuntimeFailure::RuntimeFailure(int number, const QString& reason, const QString& path,
                               int systemError)
    : RuntimeFailure(number, QStringLiteral("%1: %2").arg(reason, path)) {
    report_.reason = reason;
    report_.path = path;
    report_.systemError = systemError;
}

RuntimeFailure::RuntimeFailure(FailureReport report)
    : std::runtime_error(report.description.toStdString()), report_(std::move(report)) {}

RuntimeFailure::RuntimeFailure(FailureReport::Kind kind, int number, const QString& reason,
                               const QString& path)
    : RuntimeFailure(number, reason, path) {
    report_.kind = kind;
}

RuntimeFailure fileFailure(int errnoValue, const QString& path) {
    // Any errno not listed, EEXIST for one, keeps this general access error.
    int number = errnum::kPathFileAccessError;
    switch (errnoValue) {
        case ENOENT:
            number = errnum::kFileNotFound;
            break;
        case ENOSPC:
        // Where EDQUOT does not exist this is -1, which no errno equals, so the case never
        // matches.
        case syserr::kQuotaExceeded:
            number = errnum::kDiskFull;
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            number = errnum::kPermissionDenied;
            break;
        case ENOTDIR:
            number = errnum::kPathNotFound;
            break;
        case EIO:
            number = errnum::kDeviceIoError;
            break;
        default:
            break;
    }
    // The system's wording becomes the reason, and the code itself is kept as systemError.
    return RuntimeFailure(number, QString::fromLocal8Bit(std::strerror(errnoValue)), path,
                          errnoValue);
}

}  // namespace duetwave
