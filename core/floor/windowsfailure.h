// Failures from Windows' own error codes (GetLastError): worded as Windows
// words them, numbered as the program numbers them, and with the nearest
// errno value as their system error, so that the shells tell a full disk or
// a read-only one apart as they do on every system.
#pragma once

#include <windows.h>

#include <QString>

#include "core/floor/failure.h"

namespace duetwave {

// The system's own description of error, without its closing full stop.
QString windowsReason(DWORD error);

// The program's error number for error (errnum).
int windowsErrorNumber(DWORD error);

// The errno value nearest to error, for FailureReport::systemError; never 0
// for an error.
int errnoOfWindowsError(DWORD error);

// The failure of a file operation that Windows refused with error.
RuntimeFailure windowsFailure(DWORD error, const QString& path);

// The same for the error the last failed call left (GetLastError()).
inline RuntimeFailure lastWindowsFailure(const QString& path) {
    return windowsFailure(::GetLastError(), path);
}

}  // namespace duetwave
