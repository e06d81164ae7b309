// Windows' own path names, as plain text: which names are devices, and the
// mark that lifts MAX_PATH. Built on every system, so that they are tested
// wherever the tests run.
#pragma once

#include <QString>

namespace duetwave::windowspaths {

// A device or a pipe by its name: "NUL", "CON", "COM1.txt" in any folder,
// "\\.\pipe\name". Either separator.
bool isDeviceName(const QString& path);

// An absolute path with Windows' separators, marked as a long path ("\\?\",
// "\\?\UNC\" for a share) once it is too long to be taken without the mark.
QString markedWhenLong(const QString& nativeAbsolute);

// The path without that mark, with the program's own separators.
QString unmarked(const QString& native);

}  // namespace duetwave::windowspaths
