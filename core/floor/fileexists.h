// Asking the file system whether something is there, in the two ways the
// program asks it.
#pragma once

#include <QString>

namespace duetwave {

// Whether anything exists at a path: true when its modification time can be read.
bool FileExists(const QString& path);

// A directory search with the path as its pattern (wildcards allowed),
// matching ordinary files that are not hidden. A folder path that ends in a
// separator passes when the folder holds such a file.
bool passesPresenceTest(const QString& path);

}  // namespace duetwave
