/*
 * Turns a failed file operation's errno into a RuntimeFailure. The code picks one of the program's
 * error numbers, and the system's own text for the code becomes the reason, joined to the path.
 */
#include "app/base/failure.h"

#include <cerrno>
#include <cstring>

namespace duetwave {

RuntimeFailure fileFailure(int errnoValue, const QString& path) {
    // Any code not listed below keeps this general access error.
    int number = errnum::kPathFileAccessError;
    switch (errnoValue) {
        case ENOENT:
            number = errnum::kFileNotFound;
            break;
        case ENOSPC:
        case EDQUOT:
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
    return RuntimeFailure(number, QString::fromLocal8Bit(std::strerror(errnoValue)), path,
                          errnoValue);
}

}  // namespace duetwave
