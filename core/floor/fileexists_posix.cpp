#include <sys/stat.h>

#include <QFile>

#include "core/floor/fileexists.h"

namespace duetwave {

bool FileExists(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

}  // namespace duetwave
