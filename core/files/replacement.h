// Replacing a file safely: where its new content can go, decided before
// anything is written, and the new content itself until it takes the file's
// place.
#pragma once

#include <QString>
#include <memory>

#include "core/files/openfile.h"

namespace duetwave {

// Where the new content of a file can go, decided before anything is written.
struct ReplacementPlan {
    enum class Problem {
        None,
        IsFolder,           // the target is a folder
        NoFolder,           // the target's folder does not exist
        FolderNotWritable,  // no new file may be made there, and the target cannot be overwritten
        FileNotWritable,    // the target exists and may not be written
        ReadOnly,         // the target, or its folder for a new one, is on a read-only file system
        NoRoomToKeepOld,  // no room in the aside folder for a copy of the target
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
    // Why another program could not write the content (see
    // FileLayer::writeError); 0 for a device or a pipe, which is not tried.
    int writeError();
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

}  // namespace duetwave
