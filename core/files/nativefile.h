// The file layer's own pieces, shared by its reading and its replacing;
// nothing outside the file layer includes this. LocalFile, the open file, and
// NativeFile, what it holds, are the system's own (nativefile_posix.h,
// nativefile_windows.h); what is done with them the same way on every system
// is declared here.
#pragma once

#include <QString>
#include <cstdint>

#ifdef _WIN32
#include "core/files/nativefile_windows.h"
#else
#include "core/files/nativefile_posix.h"
#endif
#include "core/files/replacement.h"
#include "core/floor/failure.h"

namespace duetwave::localfiles {

RuntimeFailure badFileName(const QString& path);
// A device, a pipe or a socket where a file to read at positions was wanted.
RuntimeFailure notAnOrdinaryFile(const QString& path);

// Copies through a buffer, with the files' own reads and writes.
void copyThroughBuffer(OpenFile& from, std::int64_t fromOffsetBytes, OpenFile& to,
                       std::int64_t toOffsetBytes, std::int64_t byteCount);

// An existing file (or a device or a pipe) opened to be written from its
// start, never blocking on a pipe without a reader: it fails at once instead.
NativeFile openForOverwriting(const QString& path);

// An existing file opened to be written where the writer chooses.
NativeFile openForWriting(const QString& path);

// The system error of a file that would grow to endBytes past this process's
// size limit, or 0 (where the system has no such limit, always 0).
int sizeLimitRefusal(std::int64_t endBytes);

// Cuts the file at path back to sizeBytes, or leaves it as it is.
void truncateQuietly(const QString& path, std::int64_t sizeBytes);

struct TemporaryFile {
    NativeFile file;
    QString path;
};

// A new, private file in folder, named after the file it stands for:
// ".name.XXXXXX", or ".name.old.XXXXXX" for a saved copy. Its failure names
// failurePath.
TemporaryFile makeTemporaryFile(const QString& folder, const QString& standsFor,
                                const QByteArray& tag, const QString& failurePath);

// A new file that is to take the place of targetPath by a rename gets its
// permissions, or those a new file gets there.
void takeOnPermissions(const NativeFile& file, const QString& targetPath);

// The failure of a plan's problem.
RuntimeFailure planFailure(const ReplacementPlan& plan);

}  // namespace duetwave::localfiles
