// Asking the file system whether something is there, in the two ways the
// program asks it.
#pragma once

#include <QString>

namespace duetwave {

// Whether anything exists at a path: true when its modification time can be read.
bool FileExists(const QString& path);

// A directory search with the path as its pattern (wildcards '*' and '?';
// a folder path that ends in a separator stands for every name in it) that
// matches ordinary files only: no folders, no hidden files, and on Windows no
// system files either, with names matched as the system matches them (blind
// to letter case on Windows). Gives the first name found, without its
// folder, or empty text: in name order on Linux, in the file system's on
// Windows (fileexists_posix.cpp, fileexists_windows.cpp).
QString firstOrdinaryFileName(const QString& pattern);

// Whether that search finds a file: the presence test.
bool passesPresenceTest(const QString& path);

}  // namespace duetwave
