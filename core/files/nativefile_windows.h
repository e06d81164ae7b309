// The file layer's open file on a Windows handle, and what opens one;
// included through core/files/nativefile.h.
#pragma once

#include <windows.h>

#include <QString>
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "core/files/localfiles.h"
#include "core/floor/failure.h"
#include "core/floor/uniquehandle.h"
#include "core/floor/windowsfailure.h"

namespace duetwave::localfiles {

using NativeFile = UniqueHandle;

class LocalFile final : public OpenFile {
  public:
    LocalFile(UniqueHandle handle, QString path)
        : handle_(std::move(handle)), path_(std::move(path)) {}

    const QString& path() const override { return path_; }
    HANDLE handle() const { return handle_.get(); }

    std::int64_t sizeBytes() override {
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(handle_.get(), &size)) throw lastWindowsFailure(path_);
        return size.QuadPart;
    }

    // Each read and write says where in the file it goes: no file position is
    // shared between them.
    std::int64_t readAt(std::int64_t offsetBytes, std::span<std::uint8_t> into) override {
        std::size_t doneBytes = 0;
        while (doneBytes < into.size()) {
            OVERLAPPED at = positioned(offsetBytes + static_cast<std::int64_t>(doneBytes));
            DWORD got = 0;
            if (!::ReadFile(handle_.get(), into.data() + doneBytes, chunk(into.size() - doneBytes),
                            &got, &at)) {
                const DWORD error = ::GetLastError();
                if (error == ERROR_HANDLE_EOF) break;
                throw windowsFailure(error, path_);
            }
            if (got == 0) break;
            doneBytes += got;
        }
        return static_cast<std::int64_t>(doneBytes);
    }

    void writeAt(std::int64_t offsetBytes, std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            OVERLAPPED at = positioned(offsetBytes);
            DWORD put = 0;
            if (!::WriteFile(handle_.get(), bytes.data(), chunk(bytes.size()), &put, &at)) {
                throw lastWindowsFailure(path_);
            }
            if (put == 0) throw windowsFailure(ERROR_WRITE_FAULT, path_);
            bytes = bytes.subspan(put);
            offsetBytes += put;
        }
    }

    void close() override {
        if (const DWORD closeError = handle_.close(); closeError != 0) {
            throw windowsFailure(closeError, path_);
        }
    }

  private:
    static OVERLAPPED positioned(std::int64_t offsetBytes) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offsetBytes) & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offsetBytes) >> 32);
        return at;
    }
    // One call moves at most 1 GiB.
    static DWORD chunk(std::size_t bytes) {
        return static_cast<DWORD>(std::min<std::size_t>(bytes, std::size_t{1} << 30));
    }

    UniqueHandle handle_;
    QString path_;
};

// The path as Windows takes it: wide characters, its own separators, and a
// long absolute path marked as such so that MAX_PATH does not cut it. An
// empty name or one with a NUL in it throws badFileName.
std::wstring widePath(const QString& path);

// Opens path with CreateFileW, shared so that this program's own renames and
// removals are never refused by its own open files. Failures name the path.
UniqueHandle openHandle(const QString& path, DWORD access, DWORD disposition,
                        DWORD flags = FILE_ATTRIBUTE_NORMAL);

// The identity of an open file: its volume and its number there.
FileIdentity identityOf(HANDLE handle);

}  // namespace duetwave::localfiles
