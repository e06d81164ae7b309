// One open file of the file layer, read and written at byte positions, and
// what tells two files apart.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <span>

namespace duetwave {

// One open file. Reads and writes are positioned and whole: a read returns
// fewer bytes than asked for only at the end of the file.
class OpenFile {
  public:
    virtual ~OpenFile() = default;
    // The name its failures give: for a replacement, the file it will replace.
    virtual const QString& path() const = 0;
    virtual std::int64_t sizeBytes() = 0;
    virtual std::int64_t readAt(std::int64_t offsetBytes, std::span<std::uint8_t> into) = 0;
    virtual void writeAt(std::int64_t offsetBytes, std::span<const std::uint8_t> bytes) = 0;
    // Closes the file; a failure may mean that written data did not reach the disk.
    virtual void close() = 0;
};

// Tells two names of one file from two files, and shows whether a file changed.
struct FileIdentity {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedNs = 0;

    bool sameFileAs(const FileIdentity& other) const {
        return exists && other.exists && device == other.device && inode == other.inode;
    }
    bool operator==(const FileIdentity&) const = default;
};

// Reads up to into.size() bytes at offsetBytes and returns how many it read;
// fewer only at the end of the file. A failing read throws.
using ReadAt = std::function<std::size_t(std::int64_t offsetBytes, std::span<std::uint8_t> into)>;

// Reads of an open file, for readers that take them as a function.
inline ReadAt readerOf(OpenFile& file) {
    return [&file](std::int64_t offsetBytes, std::span<std::uint8_t> into) {
        return static_cast<std::size_t>(file.readAt(offsetBytes, into));
    };
}

}  // namespace duetwave
