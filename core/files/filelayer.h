// The program's one way to its files: opening, reading and writing at byte
// positions, copying, telling files apart, replacing and removing them. Every
// failure is a RuntimeFailure worded from the system's reason and naming the
// file, so an I/O error is never taken for the end of a file. The layer is
// handed to whatever uses files, so that tests can put a failing one in its
// place.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "core/files/openfile.h"
#include "core/files/replacement.h"

namespace duetwave {

class FileLayer {
  public:
    virtual ~FileLayer() = default;

    // An existing ordinary file, for reading. Failures name the file and the
    // reason; a missing file is errnum::kFileNotFound, a missing folder
    // errnum::kPathNotFound, an unusable name errnum::kBadFileNameOrNumber.
    virtual std::unique_ptr<OpenFile> openForReading(const QString& path) = 0;

    virtual ReplacementPlan planReplacement(const QString& targetPath) = 0;
    enum class Writer { ThisProgram, AnotherProgram };
    // A new file for targetPath, by its plan (a problem throws). For another
    // program the file is made and closed again, or in place left untouched.
    virtual std::unique_ptr<ReplacementFile> replace(const QString& targetPath,
                                                     Writer writer = Writer::ThisProgram) = 0;

    // Copies byteCount bytes, fewer where `from` ends first.
    virtual void copy(OpenFile& from, std::int64_t fromOffsetBytes, OpenFile& to,
                      std::int64_t toOffsetBytes, std::int64_t byteCount) = 0;

    // What is at path (symbolic links followed); nothing there is no failure.
    virtual FileIdentity identify(const QString& path) = 0;
    // Puts fromPath in toPath's place. Where toPath cannot be renamed over (a
    // file mounted there), it is copied over, as copyOver() does.
    virtual void rename(const QString& fromPath, const QString& toPath) = 0;
    // Writes fromPath's content over the ordinary file toPath, which keeps its
    // inode, owner and mode. Its old bytes are first copied into savedCopyFolder
    // and, should the copy fail, put back before the failure is thrown.
    virtual void copyOver(const QString& fromPath, const QString& toPath,
                          const QString& savedCopyFolder) = 0;
    // Waits until what was written to the file or folder at path is on the disk.
    virtual void flushToDisk(const QString& path) = 0;
    // Removes an ordinary file and never complains.
    virtual void remove(const QString& path) = 0;
    // Why another program could not write the file at path: the system's
    // error code of a write of this program's own past its end (undone
    // again), or 0 when that write works. failureName: the name the file's
    // failures give.
    virtual int writeError(const QString& path, const QString& failureName) = 0;
};

}  // namespace duetwave
