// Files as the system leaves them out of its listings, made in a test: hidden
// files, and Windows' system files (platform_posix.cpp,
// platform_windows.cpp).
#pragma once

#include <QString>

namespace duetwave::testing {

// Hides the file at path: the hidden attribute on Windows; on Linux a name
// that begins with a dot is hidden, so only such a name succeeds there.
bool markHidden(const QString& path);

// Gives the file Windows' system attribute; false where there is none.
bool markSystem(const QString& path);

}  // namespace duetwave::testing
