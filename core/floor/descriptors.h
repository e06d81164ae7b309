// Pipes and files by their descriptors, as the streamed mix moves its bytes
// between this program, its encoders and a stream it writes to; each the
// system's own way (descriptors_posix.cpp, descriptors_windows.cpp).
// Failures come as errno values, on Windows the nearest to its own reason.
#pragma once

#include <QString>
#include <cstdint>
#include <span>

#include "core/floor/uniquefd.h"

namespace duetwave {

inline constexpr int kStandardOutputDescriptor = 1;

// What is written at writeEnd is read at readEnd. Neither end goes to a child
// that is not handed it.
struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};
// A failure names failurePath.
Pipe makePipe(const QString& failurePath);

// Asks that the pipe hold up to bytes unread; how much it holds then (less
// where the system grants less).
std::int64_t growPipe(int descriptor, std::int64_t bytes);
// How many bytes the pipe holds unread, or -1 where the system does not tell.
std::int64_t pipeBytesQueued(int descriptor);

enum class OwnFileUse { Read, Create };
// A file of this program's own: an existing one to read, or one made anew (or
// cut to nothing) to write, for this user only. A failure names path.
UniqueFd openOwnFile(const QString& path, OwnFileUse use);

// A pipe or a device to append to, opened only while a reader is there: a
// pipe without one fails at once. A failure names path.
UniqueFd openStreamForAppending(const QString& path);

// Reads what is there, up to into.size() bytes: how many, 0 at the end, or -1
// with errno set.
std::int64_t readSome(int descriptor, std::span<std::uint8_t> into);

// Writes all of bytes: 0, or the errno value of the write that failed. A
// pipe whose reader has gone fails the write (EPIPE) rather than ending the
// program.
int writeAll(int descriptor, std::span<const std::uint8_t> bytes);

}  // namespace duetwave
