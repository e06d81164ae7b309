// The mixing job's small file utilities: the file name of a path, and a
// deletion that never complains.
#include "core/floor/failure.h"
#include "core/floor/pathnames.h"
#include "job/mixingjob.h"

namespace duetwave {

QString GetFileName(const QString& path) {
    if (path.isEmpty()) {
        throw RuntimeFailure(errnum::kInvalidProcedureCall,
                             QStringLiteral("Invalid procedure call or argument"));
    }
    return nameInPath(path);
}

void DeleteFileQuietly(FileLayer& files, const QString& path) {
    files.remove(path);
}

}  // namespace duetwave
