// The file layer on the machine's own files (POSIX).
#pragma once

#include <QString>
#include <memory>

#include "core/files/filelayer.h"

namespace duetwave {

// The machine's own files. Tests derive from it to make chosen files fail.
class LocalFiles : public FileLayer {
  public:
    std::unique_ptr<OpenFile> openForReading(const QString& path) override;
    ReplacementPlan planReplacement(const QString& targetPath) override;
    std::unique_ptr<ReplacementFile> replace(const QString& targetPath, Writer writer) override;
    void copy(OpenFile& from, std::int64_t fromOffsetBytes, OpenFile& to,
              std::int64_t toOffsetBytes, std::int64_t byteCount) override;
    FileIdentity identify(const QString& path) override;
    void rename(const QString& fromPath, const QString& toPath) override;
    void copyOver(const QString& fromPath, const QString& toPath,
                  const QString& savedCopyFolder) override;
    void flushToDisk(const QString& path) override;
    void remove(const QString& path) override;
    int writeError(const QString& path, const QString& failureName) override;

    // Standard input where it is a file, read at positions as that file is.
    std::unique_ptr<OpenFile> openStandardInput();

  protected:
    enum class Use { Reading, Writing };
    // Every file this layer opens passes through here. A file written to
    // replace another bears that one's name.
    virtual std::unique_ptr<OpenFile> wrap(std::unique_ptr<OpenFile> file, Use) { return file; }
};

// What a path names, links followed: nothing, an ordinary file, a folder, or
// a stream (a pipe, a device, a socket), which is read or written as it
// comes, never at positions.
enum class PathKind { Nothing, File, Folder, Stream };
PathKind pathKind(const QString& path);
PathKind descriptorKind(int descriptor);

// The identity of an open descriptor's file (standard input, say).
FileIdentity identifyDescriptor(int descriptor);

}  // namespace duetwave
