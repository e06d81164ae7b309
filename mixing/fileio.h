// Whole reads and writes on a file descriptor: retried when a signal
// interrupts them, and failing with the file's path in the description.
#pragma once

#include <QString>
#include <cstdint>
#include <span>

namespace duetwave {

// Writes all bytes at the current position. Throws RuntimeFailure.
void writeAll(int fd, std::span<const std::uint8_t> bytes, const QString& path);

// Writes all bytes at offsetBytes. Throws RuntimeFailure.
void writeAllAt(int fd, std::int64_t offsetBytes, std::span<const std::uint8_t> bytes,
                const QString& path);

// Reads from offsetBytes until `into` is full or the file ends; returns the
// bytes read, so a short count means the end. Throws RuntimeFailure.
std::int64_t readAt(int fd, std::int64_t offsetBytes, std::span<std::uint8_t> into,
                    const QString& path);

}  // namespace duetwave
