// The program's one way to its files: opening, reading and writing at byte
// positions, copying, telling files apart, replacing and removing them. Every
// failure is a RuntimeFailure worded from the system's reason and naming the
// file, so an I/O error is never taken for the end of a file. The layer is
// handed to whatever uses files, so that tests can put a failing one in its
// place.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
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

// Where the new content of a file can go, decided before anything is written.
struct ReplacementPlan {
    enum class Problem {
        None,
        IsFolder,           // the target is a folder
        NoFolder,           // the target's folder does not exist
        FolderNotWritable,  // no new file may be made there, and the target cannot be overwritten
        FileNotWritable,    // the target exists and may not be written
        NoRoomToKeepOld,    // no room in the aside folder for a copy of the target
    };
    // How the new content takes the target's place.
    enum class Way {
        Rename,    // written beside the target under a temporary name, renamed over it
        CopyOver,  // written in the aside folder, then copied over the target, whose old
                   // bytes are kept there meanwhile: a target that cannot be renamed over
        Direct,    // a device or a pipe, written as it is
    };
    QString targetPath;  // symbolic links resolved
    Way way = Way::Rename;
    QString asideFolder;  // CopyOver: the target's folder where it takes new files, else $TMPDIR
    Problem problem = Problem::None;
    QString problemPath;  // the file or folder the problem is about
};

// Reads up to into.size() bytes at offsetBytes and returns how many it read;
// fewer only at the end of the file. A failing read throws.
using ReadAt = std::function<std::size_t(std::int64_t offsetBytes, std::span<std::uint8_t> into)>;

// Reads of an open file, for readers that take them as a function.
ReadAt readerOf(OpenFile& file);

class FileLayer;

// The new content of a file, written where it cannot harm the file it is to
// replace: under a temporary name beside it, renamed over it by commit(). A
// target that cannot be renamed over (its folder takes no new file, or it is
// someone else's in a folder with the sticky bit) is written over by commit()
// once the new content is complete, its old bytes kept aside until then. A
// device or a pipe is written as it is. Dropped uncommitted, it leaves any
// other target as it was, and nothing behind.
class ReplacementFile {
  public:
    ReplacementFile(FileLayer& files, ReplacementPlan plan, QString writePath,
                    std::unique_ptr<OpenFile> file, FileIdentity targetBefore);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Where the content is written until commit(): hand this to another program.
    const QString& writePath() const { return writePath_; }

    // The open file, for this program's own writing. Throws once closed.
    OpenFile& file();
    // Closes the file, so that another program can write writePath().
    void closeFile();
    // The content is complete: closes it and puts it in the target's place in
    // one step, so that the target is never missing. An older file is only
    // replaced once the new one is on the disk, so that a crash in between
    // cannot leave an empty file where it was. Copied over a target, a failure
    // throws with the target's old bytes back in place.
    void commit();
    // The same for a target that is this program's own intermediate file,
    // which goes first and needs no such care. A file system that writes out
    // a file renamed over another there and then (ext4 does) is spared that
    // wait too.
    void commitOverOwnFile();

  private:
    void putInPlace(bool keepOnCrash);

    FileLayer& files_;
    ReplacementPlan plan_;
    QString writePath_;
    std::unique_ptr<OpenFile> file_;
    FileIdentity targetBefore_;
    bool committed_ = false;
};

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
};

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

  protected:
    enum class Use { Reading, Writing };
    // Every file this layer opens passes through here. A file written to
    // replace another bears that one's name.
    virtual std::unique_ptr<OpenFile> wrap(std::unique_ptr<OpenFile> file, Use) { return file; }
};

// Whether outputPath names one of the inputs (by device and inode, so links
// and other spellings count): an output must never be written over an input.
bool isOneOf(FileLayer& files, const QString& outputPath, const QStringList& inputPaths);

}  // namespace duetwave
