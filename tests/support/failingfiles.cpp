/*
 * Wraps files opened through LocalFiles so that chosen ones throw a file failure after a byte
 * budget. failReads and failWrites store rules under a mutex, keyed by canonical path. wrap runs
 * on each opening: it finds a rule by full path, then by bare file name, counts the opening, and
 * from the rule's fromOpening on hands the file to a FailingFile. That wrapper counts bytes for
 * its own opening only and bumps the counter shared by all wrappers when it throws.
 */
#include "tests/support/failingfiles.h"

#include <QFileInfo>
#include <algorithm>

#include "core/floor/failure.h"

namespace duetwave::testing {
namespace {

QString canonical(const QString& path) {
    // A path with a separator becomes absolute, so a rule and an opened file compare equal; a bare
    // name is kept as it is and matches any folder through ruleFor.
    return path.contains(u'/') || path.contains(u'\\') ? QFileInfo(path).absoluteFilePath() : path;
}

template <typename Rules>
auto ruleFor(Rules& rules, const QString& path) {
    const auto rule = rules.find(canonical(path));
    // The full path wins; otherwise a rule stored as "tone.wav" matches "/tmp/run/tone.wav".
    return rule != rules.end() ? rule : rules.find(QFileInfo(path).fileName());
}

}  // namespace

class FailingFile final : public OpenFile {
  public:
    FailingFile(std::unique_ptr<OpenFile> inner, std::atomic<int>& failures, int errnoValue,
                std::int64_t readLimitBytes, std::int64_t writeLimitBytes)
        : inner_(std::move(inner)),
          failures_(failures),
          errnoValue_(errnoValue),
          readLimitBytes_(readLimitBytes),
          writeLimitBytes_(writeLimitBytes) {}

    const QString& path() const override { return inner_->path(); }
    std::int64_t sizeBytes() override { return inner_->sizeBytes(); }

    // A read that reaches past the limit fails whole, as one that meets a bad
    // block does: the caller never sees a short count for it.
    std::int64_t readAt(std::int64_t offsetBytes, std::span<std::uint8_t> into) override {
        // A limit of -1 never fails. With a limit of 100, reads of 64 then 64 fail on the second,
        // since 128 > 100, and the inner file is not read for it.
        if (readLimitBytes_ >= 0 &&
            readBytes_ + static_cast<std::int64_t>(into.size()) > readLimitBytes_) {
            ++failures_;
            throw fileFailure(errnoValue_, path());
        }
        const std::int64_t got = inner_->readAt(offsetBytes, into);
        // Bytes actually returned are counted, so a short read near the end of the file uses up
        // less of the budget.
        readBytes_ += got;
        return got;
    }

    // A write that reaches past the limit puts what fits, then fails.
    void writeAt(std::int64_t offsetBytes, std::span<const std::uint8_t> bytes) override {
        if (writeLimitBytes_ >= 0 &&
            writtenBytes_ + static_cast<std::int64_t>(bytes.size()) > writeLimitBytes_) {
            // With a limit of 100 and 64 written, a 64-byte write passes 36 on, then throws; later
            // writes pass 0, clamped at zero.
            const auto fits = static_cast<std::size_t>(
                std::max<std::int64_t>(0, writeLimitBytes_ - writtenBytes_));
            inner_->writeAt(offsetBytes, bytes.first(fits));
            writtenBytes_ += static_cast<std::int64_t>(fits);
            ++failures_;
            throw fileFailure(errnoValue_, path());
        }
        inner_->writeAt(offsetBytes, bytes);
        writtenBytes_ += static_cast<std::int64_t>(bytes.size());
    }

    void close() override { inner_->close(); }

  private:
    std::unique_ptr<OpenFile> inner_;
    std::atomic<int>& failures_;
    int errnoValue_;
    std::int64_t readLimitBytes_;
    std::int64_t writeLimitBytes_;
    std::int64_t readBytes_ = 0;
    std::int64_t writtenBytes_ = 0;
};

void FailingFiles::failReads(const QString& path, int errnoValue, std::int64_t afterBytes,
                             int fromOpening) {
    const std::lock_guard lock(mutex_);
    // A second rule for the same path replaces the first, and its opening count starts again at 0.
    readRules_.insert(canonical(path), Rule{errnoValue, afterBytes, fromOpening, 0});
}

void FailingFiles::failWrites(const QString& path, int errnoValue, std::int64_t afterBytes) {
    const std::lock_guard lock(mutex_);
    writeRules_.insert(canonical(path), Rule{errnoValue, afterBytes, 1, 0});
}

std::unique_ptr<OpenFile> FailingFiles::wrap(std::unique_ptr<OpenFile> file, Use use) {
    const std::lock_guard lock(mutex_);
    const bool writing = use == Use::Writing;
    QMap<QString, Rule>& rules = writing ? writeRules_ : readRules_;
    const auto rule = ruleFor(rules, file->path());
    // The count rises before the comparison, and only for files with a rule: with fromOpening 2,
    // the first opening stays bare (1 < 2) and the second is wrapped.
    if (rule == rules.end() || ++rule->openings < rule->fromOpening) return file;
    // Only the limit for this use is set; the other is -1.
    return std::make_unique<FailingFile>(std::move(file), failures_, rule->errnoValue,
                                         writing ? -1 : rule->afterBytes,
                                         writing ? rule->afterBytes : -1);
}

}  // namespace duetwave::testing
