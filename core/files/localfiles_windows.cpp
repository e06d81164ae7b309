// The file layer's reading, writing, copying and telling files apart, on
// Windows handles.
#include <windows.h>

#include <io.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>

#include "core/files/nativefile.h"
#include "core/files/localfiles.h"
#include "core/floor/failure.h"
#include "core/floor/windowsfailure.h"
#include "core/floor/windowspaths.h"

namespace duetwave {
namespace localfiles {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What is at path opened for its attributes alone, links followed, which no
// other program's sharing mode refuses; none where nothing is there.
UniqueHandle openForAttributes(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0)) || windowspaths::isDeviceName(path))
        return UniqueHandle();
    return UniqueHandle(::CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Attributes of what is at path; INVALID_FILE_ATTRIBUTES when nothing.
DWORD attributesOf(const QString& path) {
    const UniqueHandle file = openForAttributes(path);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file.valid() || !::GetFileInformationByHandle(file.get(), &information)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return information.dwFileAttributes;
}

PathKind kindOfHandle(HANDLE handle) {
    switch (::GetFileType(handle)) {
        case FILE_TYPE_DISK:
            return PathKind::File;
        case FILE_TYPE_CHAR:
        case FILE_TYPE_PIPE:
            return PathKind::Stream;
        default:
            return PathKind::Nothing;
    }
}

HANDLE handleOfDescriptor(int descriptor) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

}  // namespace

std::wstring widePath(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0))) throw badFileName(path);
    if (windowspaths::isDeviceName(path)) return QDir::toNativeSeparators(path).toStdWString();
    return windowspaths::markedWhenLong(
               QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath())))
        .toStdWString();
}

UniqueHandle openHandle(const QString& path, DWORD access, DWORD disposition, DWORD flags) {
    const std::wstring name = widePath(path);
    UniqueHandle handle(
        ::CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr));
    if (!handle.valid()) {
        const DWORD error = ::GetLastError();
        // A folder is refused as any file is; it is told as a folder, as on
        // every other system.
        const DWORD attributes = error == ERROR_ACCESS_DENIED ? attributesOf(path) : 0;
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw fileFailure(EISDIR, path);
        }
        throw windowsFailure(error, path);
    }
    return handle;
}

FileIdentity identityOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) return {};
    FileIdentity id;
    id.exists = true;
    id.device = information.dwVolumeSerialNumber;
    id.inode =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    id.sizeBytes = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
    // FILETIME counts 100 ns from 1601; the identity counts nanoseconds from 1970.
    constexpr std::int64_t kUnixEpochIn100Ns = 116444736000000000LL;
    const auto written = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
        information.ftLastWriteTime.dwLowDateTime);
    id.modifiedNs = (written - kUnixEpochIn100Ns) * 100;
    return id;
}

// Opened without truncation for a device or a pipe, which have no length to
// cut. A pipe without a reader fails to open at once.
UniqueHandle openForOverwriting(const QString& path) {
    return openHandle(path, GENERIC_WRITE,
                      windowspaths::isDeviceName(path) ? OPEN_EXISTING : TRUNCATE_EXISTING);
}

UniqueHandle openForWriting(const QString& path) {
    return openHandle(path, GENERIC_WRITE, OPEN_EXISTING);
}

// Windows puts no size limit on a process's files.
int sizeLimitRefusal(std::int64_t) {
    return 0;
}

void truncateQuietly(const QString& path, std::int64_t sizeBytes) {
    try {
        const UniqueHandle file = openForWriting(path);
        LARGE_INTEGER at{};
        at.QuadPart = sizeBytes;
        if (::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) ::SetEndOfFile(file.get());
    } catch (const RuntimeFailure&) {
        // Left as it is.
    }
}

}  // namespace localfiles

using namespace localfiles;

std::unique_ptr<OpenFile> LocalFiles::openForReading(const QString& path) {
    // A device is not even opened: opening a pipe would take its one reader's place.
    if (windowspaths::isDeviceName(path)) throw notAnOrdinaryFile(path);
    UniqueHandle file = openHandle(path, GENERIC_READ, OPEN_EXISTING);
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) throw notAnOrdinaryFile(path);
    return wrap(std::make_unique<LocalFile>(std::move(file), path), Use::Reading);
}

// Windows has no name for it: its handle is copied, and read as any file's.
std::unique_ptr<OpenFile> LocalFiles::openStandardInput() {
    const QString name = QStringLiteral("standard input");
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_INPUT_HANDLE),
                           ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        throw lastWindowsFailure(name);
    }
    UniqueHandle file(copy);
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) throw notAnOrdinaryFile(name);
    return wrap(std::make_unique<LocalFile>(std::move(file), name), Use::Reading);
}

void LocalFiles::copy(OpenFile& from, std::int64_t fromOffsetBytes, OpenFile& to,
                      std::int64_t toOffsetBytes, std::int64_t byteCount) {
    copyThroughBuffer(from, fromOffsetBytes, to, toOffsetBytes, byteCount);
}

FileIdentity LocalFiles::identify(const QString& path) {
    const UniqueHandle file = openForAttributes(path);
    return file.valid() ? identityOf(file.get()) : FileIdentity{};
}

FileIdentity identifyDescriptor(int descriptor) {
    const HANDLE handle = handleOfDescriptor(descriptor);
    if (handle == INVALID_HANDLE_VALUE) return {};
    return identityOf(handle);
}

PathKind pathKind(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0))) return PathKind::Nothing;
    if (windowspaths::isDeviceName(path)) return PathKind::Stream;
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Nothing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Folder : PathKind::File;
}

PathKind descriptorKind(int descriptor) {
    const HANDLE handle = handleOfDescriptor(descriptor);
    if (handle == INVALID_HANDLE_VALUE) return PathKind::Nothing;
    return kindOfHandle(handle);
}

// One step, the target never missing; written through, so that the rename is
// on the disk when it returns (the folder has no flush of its own on Windows).
void LocalFiles::rename(const QString& fromPath, const QString& toPath) {
    if (!::MoveFileExW(widePath(fromPath).c_str(), widePath(toPath).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw lastWindowsFailure(toPath);
    }
}

void LocalFiles::flushToDisk(const QString& path) {
    // A folder's entries are written through by rename().
    if (pathKind(path) == PathKind::Folder) return;
    const UniqueHandle file = openHandle(path, GENERIC_WRITE, OPEN_EXISTING);
    if (!::FlushFileBuffers(file.get())) {
        const DWORD error = ::GetLastError();
        // A device or a disk that is only read has nothing to flush.
        if (error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_HANDLE &&
            error != ERROR_WRITE_PROTECT) {
            throw windowsFailure(error, path);
        }
    }
}

// Only an ordinary file: an output path may name a device or a link.
void LocalFiles::remove(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0)) || windowspaths::isDeviceName(path)) return;
    const std::wstring name = widePath(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return;
    }
    ::DeleteFileW(name.c_str());
}

}  // namespace duetwave
