// A file layer whose chosen files start failing after a number of bytes, as a
// disk that dies or fills would: every I/O error path can be tested without a
// broken disk. Everything else is the machine's own files.
#pragma once

#include <QMap>
#include <QString>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/files/localfiles.h"

namespace duetwave::testing {

// A path without a folder is that file name in any folder (one of a run's
// private folder, say).
class FailingFiles final : public LocalFiles {
  public:
    // Reading `path` fails with errnoValue once afterBytes have been read from
    // one opening of it, from its fromOpening-th opening on (1: every one).
    void failReads(const QString& path, int errnoValue = EIO, std::int64_t afterBytes = 0,
                   int fromOpening = 1);
    // Writing the file that is to become `path` (under its temporary name, or
    // `path` itself when it is written over) fails with errnoValue once
    // afterBytes have been written to one opening of it.
    void failWrites(const QString& path, int errnoValue = ENOSPC, std::int64_t afterBytes = 0);

    // How many reads and writes failed.
    int failures() const { return failures_.load(); }

  protected:
    std::unique_ptr<OpenFile> wrap(std::unique_ptr<OpenFile> file, Use use) override;

  private:
    struct Rule {
        int errnoValue = 0;
        std::int64_t afterBytes = -1;  // -1: never fails
        int fromOpening = 1;
        int openings = 0;
    };
    friend class FailingFile;

    std::mutex mutex_;
    QMap<QString, Rule> readRules_;
    QMap<QString, Rule> writeRules_;
    std::atomic<int> failures_{0};
};

}  // namespace duetwave::testing
