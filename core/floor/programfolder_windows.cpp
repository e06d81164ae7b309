#include <windows.h>

#include <QDir>
#include <QFileInfo>
#include <vector>

#include "core/floor/programfolder.h"

namespace duetwave {

// The system names the running executable itself: no QCoreApplication is
// needed, on any thread.
QString programFolder() {
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return QString();
        if (length < name.size()) {
            const QFileInfo executable(QDir::fromNativeSeparators(
                QString::fromWCharArray(name.data(), static_cast<qsizetype>(length))));
            const QString canonical = executable.canonicalPath();
            return QDir::toNativeSeparators(canonical.isEmpty() ? executable.absolutePath()
                                                                : canonical);
        }
        // Cut short: a longer buffer, up to the longest path there is.
        if (name.size() >= 32768) return QString();
        name.resize(name.size() * 2);
    }
}

}  // namespace duetwave
