#include <windows.h>

#include <QDir>

#include "core/floor/fileexists.h"
#include "core/floor/pathnames.h"
#include "core/floor/uniquehandle.h"
#include "core/floor/windowspaths.h"

namespace duetwave {
namespace {

constexpr DWORD kNotOrdinary =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// A directory search, closed at the end of its scope.
class FileSearch {
  public:
    explicit FileSearch(const QString& pattern)
        : handle_(::FindFirstFileExW(reinterpret_cast<const wchar_t*>(pattern.utf16()),
                                     FindExInfoBasic, &found_, FindExSearchNameMatch, nullptr, 0)) {
    }
    FileSearch(const FileSearch&) = delete;
    FileSearch& operator=(const FileSearch&) = delete;
    ~FileSearch() {
        if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
    }
    bool found() const { return handle_ != INVALID_HANDLE_VALUE; }
    const WIN32_FIND_DATAW& current() const { return found_; }
    bool next() { return ::FindNextFileW(handle_, &found_) != 0; }

  private:
    WIN32_FIND_DATAW found_{};
    HANDLE handle_;
};

}  // namespace

// Windows' own search: its wildcards, its case-blind names, its attributes.
QString firstOrdinaryFileName(const QString& pattern) {
    if (pattern.isEmpty() || pattern.contains(QChar(0))) return {};
    QString native = QDir::toNativeSeparators(pattern);
    if (nameInPath(native).isEmpty()) native += QLatin1Char('*');
    if (QDir::isAbsolutePath(native)) native = windowspaths::markedWhenLong(native);
    FileSearch search(native);
    if (!search.found()) return {};
    do {
        if ((search.current().dwFileAttributes & kNotOrdinary) == 0) {
            return QString::fromWCharArray(search.current().cFileName);
        }
    } while (search.next());
    return {};
}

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
