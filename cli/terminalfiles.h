// The files of a terminal: "-" and pipes are standard input or a stream,
// never a file of that name.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/files/localfiles.h"
#include "core/floor/canceltoken.h"

namespace duetwave::terminal {

// What was read of a stream, in blocks of kBlockBytes (the last one maybe
// shorter), so that holding it takes no more memory than it holds, and
// reading it never two copies of it.
struct StreamBytes {
    static constexpr std::int64_t kBlockBytes = std::int64_t{1} << 20;
    std::vector<QByteArray> blocks;
    std::int64_t sizeBytes = 0;
};

// The machine's files as a terminal names them. "-" is standard input; it
// and any other input that is a pipe or a device are read whole into memory
// at their first opening (they cannot be read twice, nor at positions), up
// to a limit. A file named "-" is "./-".
class Files final : public LocalFiles {
  public:
    // cancel: a stop asked for while a stream is read ends the reading.
    explicit Files(const CancelToken* cancel) : cancel_(cancel) {}
    std::unique_ptr<OpenFile> openForReading(const QString& path) override;
    FileIdentity identify(const QString& path) override;

  private:
    std::shared_ptr<const StreamBytes> streamBytes(const QString& path);

    const CancelToken* cancel_;
    // What was read of each stream, for the openings after the first.
    std::map<QString, std::shared_ptr<const StreamBytes>> streams_;
};

// Whether a path names standard input or output.
inline bool isStandardStream(const QString& path) {
    return path == QLatin1String("-");
}

// A path as the terminal means it: the names of standard input and output
// that the system offers (/dev/stdin, /dev/fd/0, ...) become "-", so that
// they are read and written as the streams they are.
QString asStandardStream(const QString& path, bool isOutput);

// The most a piped input may hold.
inline constexpr std::int64_t kMaxPipedInputBytes = std::int64_t{1} << 30;

}  // namespace duetwave::terminal
