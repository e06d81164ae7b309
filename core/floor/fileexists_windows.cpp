#include <windows.h>

#include "core/floor/fileexists.h"
#include "core/floor/uniquehandle.h"

namespace duetwave {

// Opened for its attributes alone, which no other program's sharing mode
// refuses; a link is followed to what it names, as stat() follows it.
bool FileExists(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0))) {
        return false;
    }
    const UniqueHandle file(
        ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FILETIME modified{};
    return file.valid() && ::GetFileTime(file.get(), nullptr, nullptr, &modified) != 0;
}

}  // namespace duetwave
