/*
 * Reports whether stat succeeds on a path; an empty path is never looked up.
 */
#include "app/fileexists.h"

#include <QFile>
#include <sys/stat.h>

namespace duetwave {

bool FileExists(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

}  // namespace duetwave
