/*
 * Turns Windows error codes into the program's terms. One table gives each code an error number
 * and the nearest errno value, and windowsReason fetches the system's own wording. windowsFailure
 * joins the three into a RuntimeFailure about a file, so the shells see the same number, reason
 * and systemError as for a failure on POSIX.
 */
#include "core/floor/windowsfailure.h"

#include <cerrno>

namespace duetwave {
namespace {

// A user's disk quota used up (winerror.h of MinGW-w64 has no name for it).
constexpr DWORD kDiskQuotaExceeded = 1295;

// What an error means to the program: its error number, and the errno value
// of the same reason.
struct Meaning {
    // The errnum value the report shows.
    int number;
    // Stored as systemError, so shells that test ENOSPC, EROFS and the like behave alike on
    // Windows.
    int errnoValue;
};

// Several codes share one meaning: a sharing violation and a denied access both give
// kPermissionDenied with EACCES.
Meaning meaningOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return {errnum::kFileNotFound, ENOENT};
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_DRIVE:
            // Missing folders, network paths and drives all read as a missing path, with ENOENT as
            // for a missing file.
            return {errnum::kPathNotFound, ENOENT};
        case ERROR_DIRECTORY:
            return {errnum::kPathNotFound, ENOTDIR};
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return {errnum::kBadFileNameOrNumber, EINVAL};
        case ERROR_FILENAME_EXCED_RANGE:
            return {errnum::kBadFileNameOrNumber, ENAMETOOLONG};
        case ERROR_INVALID_HANDLE:
            return {errnum::kBadFileNameOrNumber, EBADF};
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case kDiskQuotaExceeded:
            return {errnum::kDiskFull, ENOSPC};
        case ERROR_WRITE_PROTECT:
            // A write-protected medium keeps the permission number but is told apart by EROFS.
            return {errnum::kPermissionDenied, EROFS};
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return {errnum::kPermissionDenied, EACCES};
        case ERROR_FILE_TOO_LARGE:
            return {errnum::kPathFileAccessError, EFBIG};
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return {errnum::kPathFileAccessError, EPIPE};
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE:
        case ERROR_IO_DEVICE:
        case ERROR_SECTOR_NOT_FOUND:
        case ERROR_NOT_READY:
            // Faults of the device or medium all give the device I/O error with EIO.
            return {errnum::kDeviceIoError, EIO};
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return {errnum::kPathFileAccessError, EEXIST};
        default:
            // A reason the shells word no differently from the rest.
            return {errnum::kPathFileAccessError, EINVAL};
    }
}

}  // namespace

QString windowsReason(DWORD error) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the pointer, hence the cast of &text; LocalFree releases it below.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // When the system has no message for the code, its number stands in the reason, and nothing
    // was allocated to free.
    if (length == 0 || text == nullptr) return QStringLiteral("Windows error %1").arg(error);
    // trimmed drops surrounding whitespace, such as the line break a system message ends with.
    QString reason = QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed();
    ::LocalFree(text);
    // "reason: file" reads as one sentence, as strerror's words do.
    if (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
    return reason;
}

int windowsErrorNumber(DWORD error) {
    return meaningOf(error).number;
}

int errnoOfWindowsError(DWORD error) {
    return meaningOf(error).errnoValue;
}

// Number and errno come from the same table entry, so for any code they agree.
RuntimeFailure windowsFailure(DWORD error, const QString& path) {
    return RuntimeFailure(windowsErrorNumber(error), windowsReason(error), path,
                          errnoOfWindowsError(error));
}

}  // namespace duetwave
