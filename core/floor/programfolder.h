// The program folder: where the executable lies, with the sample files, the
// splash pictures, FFmpeg's decoder module and the optional cursor and skin
// beside it.
#pragma once

#include <QDir>
#include <QString>

namespace duetwave {

// The folder of the running executable, symbolic links resolved, without a
// trailing separator, in the system's own form ("C:\\Program Files\\..." on
// Windows). Safe from any thread, with or without a
// QCoreApplication (where the system shows no link to the executable, as
// /proc does, it needs one).
QString programFolder();

// A file or folder beside the program: folder and name joined by one
// separator, the system's own, as the path is shown and stored ("\\" on
// Windows, whichever way the folder was written).
inline QString inFolder(const QString& folder, const QString& name) {
    return QDir::toNativeSeparators(folder + QLatin1Char('/') + name);
}

}  // namespace duetwave
