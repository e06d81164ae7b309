#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <QDir>
#include <algorithm>
#include <cerrno>

#include "core/floor/descriptors.h"
#include "core/floor/failure.h"
#include "core/floor/uniquehandle.h"
#include "core/floor/windowsfailure.h"

namespace duetwave {
namespace {

// Room in each pipe: as much as a pipe has on Linux.
constexpr unsigned kPipeBytes = 64 * 1024;

HANDLE handleOf(int descriptor) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

// The descriptor that owns handle from now on.
UniqueFd descriptorOf(UniqueHandle handle, int flags, const QString& path) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags | _O_BINARY);
    if (fd < 0) throw fileFailure(errno, path);
    handle.release();
    return UniqueFd(fd);
}

UniqueFd openByName(const QString& path, DWORD access, DWORD disposition, int flags) {
    UniqueHandle handle(
        ::CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                      access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) throw lastWindowsFailure(path);
    return descriptorOf(std::move(handle), flags, path);
}

}  // namespace

Pipe makePipe(const QString& failurePath) {
    int ends[2];
    if (::_pipe(ends, kPipeBytes, _O_BINARY | _O_NOINHERIT) != 0) {
        throw fileFailure(errno, failurePath);
    }
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// An anonymous pipe keeps the size it was made with, and only its reading
// end can be asked what it holds.
std::int64_t growPipe(int, std::int64_t) {
    return kPipeBytes;
}

std::int64_t pipeBytesQueued(int) {
    return -1;
}

// Only this user has a file in their own temporary folder to begin with.
UniqueFd openOwnFile(const QString& path, OwnFileUse use) {
    return use == OwnFileUse::Read ? openByName(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY)
                                   : openByName(path, GENERIC_WRITE, CREATE_ALWAYS, _O_WRONLY);
}

// A device or a pipe has no end to append at: it is written as it comes.
UniqueFd openStreamForAppending(const QString& path) {
    return openByName(path, GENERIC_WRITE, OPEN_EXISTING, _O_WRONLY);
}

// A pipe whose writer has gone ends there, as it does elsewhere.
std::int64_t readSome(int descriptor, std::span<std::uint8_t> into) {
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1u << 30));
    if (::ReadFile(handleOf(descriptor), into.data(), wanted, &got, nullptr)) return got;
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    errno = errnoOfWindowsError(error);
    return -1;
}

int writeAll(int descriptor, std::span<const std::uint8_t> bytes) {
    const HANDLE handle = handleOf(descriptor);
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(handle, bytes.data(), wanted, &written, nullptr)) {
            return errnoOfWindowsError(::GetLastError());
        }
        if (written == 0) return EIO;
        bytes = bytes.subspan(written);
    }
    return 0;
}

}  // namespace duetwave
