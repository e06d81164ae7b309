// Whether an output can be written where it was asked for, found before any
// work is done, in the words of the shell that asks.
#pragma once

#include <QString>
#include <QStringList>

#include "core/files/filelayer.h"

namespace duetwave {

// Whether outputPath names one of the inputs (by device and inode, so links
// and other spellings count): an output must never be written over an input.
bool isOneOf(FileLayer& files, const QString& outputPath, const QStringList& inputPaths);

// What a shell says when an output cannot be written where it was asked for.
// In each text %1, where it stands, is the file or folder the problem is
// about; in noRoom %1 is the output and %2 the folder without room.
struct RefusalWords {
    const char* isAnInput;
    const char* isFolder;
    const char* noFolder;
    const char* folderNotWritable;
    const char* fileNotWritable;
    const char* readOnly;
    const char* noRoom;
};

// Why outputPath cannot be written, in the shell's words; empty when it can.
QString outputRefusal(FileLayer& files, const QString& outputPath, const QStringList& inputPaths,
                      const RefusalWords& words);

// Whether an output is written as a stream rather than replaced as a file:
// "-" (standard output), or an existing pipe or device.
bool isStreamOutput(const QString& outputPath);

}  // namespace duetwave
