/*
 * Presents the core's failures as one-line messages on standard error, draws the stage progress
 * line, and gives the file layer terminal meanings for "-", pipes and devices. plainFailure builds
 * a failure's text, with hintFor adding advice, and printError prints it. Progress also serves as
 * the merge's bar: setValue draws the mixing percentage, and stageBegins finishes the previous
 * stage's line with a newline. Files reads each stream whole once through streamBytes and caches
 * the bytes per path in streams_. It hands out MemoryFile views of those shared bytes, and sends
 * regular files, including standard input redirected from one, to LocalFiles.
 */
#include "cli/terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace duetwave::terminal {
namespace {

// The hint for a failure kind comes first. Other kinds, and unreadable input with another error
// number, fall through to the hints by error number. An unlisted number gives an empty string, and
// plainFailure then adds nothing.
QString hintFor(const FailureReport& report) {
    switch (report.kind) {
        case FailureReport::Kind::InputTooLong:
            return QStringLiteral(
                "A WAV file cannot hold it; 'duetwave-mix FIRST SECOND OUTPUT' mixes it without "
                "one.");
        case FailureReport::Kind::UnreadableInput:
            if (report.number == errnum::kInvalidFileFormat) {
                return QStringLiteral("See 'duetwave-mix --help' for the formats it reads.");
            }
            break;
        default:
            break;
    }
    switch (report.number) {
        case errnum::kDeviceIoError:
            return QStringLiteral(
                "The disk or network share that holds it may have failed; copy the file to "
                "another disk and try again.");
        case errnum::kDiskFull:
            return QStringLiteral("Free some space there, or choose another place, and try again.");
        case errnum::kPermissionDenied:
            return QStringLiteral("Check that you may use it, or choose another file.");
        case errnum::kFileNotFound:
        case errnum::kPathNotFound:
            return QStringLiteral("Check the name and try again.");
        default:
            return {};
    }
}

// Empty text stays empty, so a blank reason or description never becomes a lone full stop.
QString withFullStop(QString text) {
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('?')) &&
        !text.endsWith(QLatin1Char('!'))) {
        text += QLatin1Char('.');
    }
    return text;
}

// For example, 59.6 s rounds to 60 and shows as "1:00", and 3600 s shows as "1:00:00".
QString clockTime(double seconds) {
    const auto whole = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    const long long hours = whole / 3600;
    const long long minutes = whole / 60 % 60;
    const long long rest = whole % 60;
    return hours > 0 ? QStringLiteral("%1:%2:%3")
                           .arg(hours)
                           .arg(minutes, 2, 10, QLatin1Char('0'))
                           .arg(rest, 2, 10, QLatin1Char('0'))
                     : QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

// Bytes of memory, positioned reads and all, for what was read from a stream.
class MemoryFile final : public OpenFile {
  public:
    MemoryFile(std::shared_ptr<const QByteArray> bytes, QString path)
        : bytes_(std::move(bytes)), path_(std::move(path)) {}
    const QString& path() const override { return path_; }
    std::int64_t sizeBytes() override { return bytes_->size(); }
    std::int64_t readAt(std::int64_t offsetBytes, std::span<std::uint8_t> into) override {
        // An offset that is negative, or at or past the end, returns 0 bytes, which the reader
        // takes as the end.
        if (offsetBytes < 0 || offsetBytes >= bytes_->size()) return 0;
        // Copies the smaller of what remains and what fits: with 10 bytes held, offset 8 and a
        // 4-byte buffer, it copies 2.
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(
            bytes_->size() - offsetBytes, static_cast<std::int64_t>(into.size())));
        std::memcpy(into.data(), bytes_->constData() + offsetBytes, count);
        return static_cast<std::int64_t>(count);
    }
    void writeAt(std::int64_t, std::span<const std::uint8_t>) override {
        // Stream bytes are read-only, so any write fails with EBADF on the stream's path.
        throw fileFailure(EBADF, path_);
    }
    void close() override {}

  private:
    std::shared_ptr<const QByteArray> bytes_;
    QString path_;
};

// What a path names, links followed, without opening it; nothing there is
// no failure.
bool isStream(const QString& path, struct stat& status) {
    // For "-", the descriptor is examined instead of a path, so standard input redirected from a
    // regular file is not a stream and is read at positions.
    if (isStandardStream(path))
        return ::fstat(STDIN_FILENO, &status) == 0 && !S_ISREG(status.st_mode);
    // A failing stat, a regular file and a directory all return false and take the ordinary
    // opening.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode) &&
           !S_ISDIR(status.st_mode);
}

}  // namespace

void printError(const QString& text) {
    // The program's messages break their lines for a box; a terminal takes
    // them as one line, each piece a sentence.
    static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]+"));
    QStringList sentences;
    // For example, "Cannot read it\n\nTry again" prints "duetwave-mix: Cannot read it. Try again."
    for (const QString& piece : text.split(lineBreaks, Qt::SkipEmptyParts)) {
        if (const QString sentence = piece.trimmed(); !sentence.isEmpty()) {
            sentences << withFullStop(sentence);
        }
    }
    std::fprintf(stderr, "duetwave-mix: %s\n",
                 sentences.join(QLatin1Char(' ')).toLocal8Bit().constData());
}

QString asStandardStream(const QString& path, bool isOutput) {
    const int descriptor = isOutput ? 1 : 0;
    const QStringList names{isOutput ? QStringLiteral("/dev/stdout") : QStringLiteral("/dev/stdin"),
                            QStringLiteral("/dev/fd/%1").arg(descriptor),
                            QStringLiteral("/proc/self/fd/%1").arg(descriptor)};
    // Only an exact match of the names for the chosen direction becomes "-": "/dev/fd/1" as output
    // does, but "/dev/fd/0" as output stays a path.
    return names.contains(path) ? QStringLiteral("-") : path;
}

QString shownName(const QString& path) {
    return isStandardStream(path) ? QStringLiteral("standard input") : path;
}

QString plainFailure(const FailureReport& report) {
    // With no path, the description alone is the message; with one, it reads "PATH: REASON."
    // followed by any hint.
    QString line = report.path.isEmpty() ? withFullStop(report.description)
                                         : shownName(report.path) + QStringLiteral(": ") +
                                               withFullStop(report.reason);
    if (const QString hint = hintFor(report); !hint.isEmpty()) {
        line += QLatin1Char(' ') + hint;
    }
    return line;
}

Progress::Progress(bool wanted, Clock& clock)
    : enabled_(wanted && ::isatty(STDERR_FILENO) == 1), clock_(clock) {}

void Progress::setValue(int value) {
    checkProgressValue(value);
    // Bar values that arrive outside the mixing stage are ignored, so they cannot overwrite
    // another stage's line.
    if (stage_ == Stage::Mixing) draw(QStringLiteral("mixing %1%").arg(value, 3));
}

void Progress::stageBegins(Stage stage, const QString& inputPath) {
    // Ending the line first leaves the previous stage's last text on a line of its own and clears
    // shown_, so the new text needs no wipe.
    endLine();
    stage_ = stage;
    switch (stage) {
        case Stage::Decoding:
            draw(QStringLiteral("decoding ") + QFileInfo(shownName(inputPath)).fileName());
            break;
        case Stage::MatchingFormats:
            draw(QStringLiteral("matching formats"));
            break;
        case Stage::Mixing:
            draw(QStringLiteral("mixing %1%").arg(0, 3));
            break;
        case Stage::Encoding:
            encodingStartSeconds_ = clock_.secondsNow();
            draw(QStringLiteral("encoding"));
            break;
    }
}

void Progress::stageFraction(Stage stage, double fractionDone) {
    // Only encoding takes fractions here; the mixing percentage arrives through setValue.
    if (stage == Stage::Encoding) drawEncoding(fractionDone);
}

void Progress::encoderFrames(std::int64_t framesDone, std::int64_t framesTotal) {
    if (framesTotal > 0) {
        drawEncoding(static_cast<double>(framesDone) / static_cast<double>(framesTotal));
    }
}

void Progress::drawEncoding(double fractionDone) {
    const double done = std::clamp(fractionDone, 0.0, 1.0);
    QString line = QStringLiteral("encoding %1%").arg(static_cast<int>(done * 100), 3);
    if (done > 0) {
        const double elapsed = clock_.secondsNow() - encodingStartSeconds_;
        line += QStringLiteral(", %1 left").arg(clockTime(elapsed * (1 - done) / done));
    }
    draw(line);
}

void Progress::endLine() {
    // A newline is written only when something was drawn, so no blank line appears on a
    // non-terminal or before the first stage.
    if (enabled_ && drawn_) std::fputc('\n', stderr);
    drawn_ = false;
    shown_.clear();
}

void Progress::draw(const QString& line) {
    if (!enabled_ || line == shown_) return;
    // Blanks wipe what a longer line drew before.
    const qsizetype wipe = std::max<qsizetype>(0, shown_.size() - line.size());
    std::fprintf(stderr, "\r%s%s", line.toLocal8Bit().constData(),
                 QByteArray(wipe, ' ').constData());
    std::fflush(stderr);
    shown_ = line;
    drawn_ = true;
}

std::unique_ptr<OpenFile> Files::openForReading(const QString& path) {
    struct stat status {};
    // Pipes and devices, including standard input when it is one, are served from memory because
    // they cannot be read twice or at positions.
    if (isStream(path, status)) return std::make_unique<MemoryFile>(streamBytes(path), path);
    // Standard input redirected from a file is that file, read at positions.
    if (isStandardStream(path)) return LocalFiles::openForReading(QStringLiteral("/dev/stdin"));
    return LocalFiles::openForReading(path);
}

FileIdentity Files::identify(const QString& path) {
    // The identity of "-" is standard input's device and inode. If fstat fails, the
    // default-constructed identity is returned.
    if (!isStandardStream(path)) return LocalFiles::identify(path);
    FileIdentity id;
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) == 0) {
        id.exists = true;
        id.device = status.st_dev;
        id.inode = status.st_ino;
    }
    return id;
}

std::shared_ptr<const QByteArray> Files::streamBytes(const QString& path) {
    // A later opening of the same path gets the cached bytes, since the stream was drained by the
    // first.
    if (const auto read = streams_.find(path); read != streams_.end()) return read->second;
    int fd = STDIN_FILENO;
    if (!isStandardStream(path)) {
        // Signals are caught without SA_RESTART, so open and read can fail with EINTR and are
        // tried again.
        do {
            fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) throw fileFailure(errno, path);
    }
    // Closes only a descriptor this method opened; standard input stays open.
    const auto closeOwn = [fd] {
        if (fd != STDIN_FILENO) ::close(fd);
    };
    // A terminal would wait for typing, so it is refused before any read.
    if (::isatty(fd) == 1) {
        closeOwn();
        throw RuntimeFailure(errnum::kBadFileNameOrNumber,
                             QStringLiteral("is a terminal; pipe a file in or name one"), path);
    }
    auto bytes = std::make_shared<QByteArray>();
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        // A signal breaks a blocked read with EINTR. If the token has been marked, reading ends
        // with StopRequested; otherwise it retries. This is how the first Ctrl+C reaches a read on
        // a slow pipe.
        if (got < 0 && errno == EINTR) {
            if (cancel_ != nullptr && cancel_->cancelled()) {
                closeOwn();
                throw StopRequested{};
            }
            continue;
        }
        if (got < 0) {
            // errno is saved before close, which may change it.
            const int error = errno;
            closeOwn();
            throw fileFailure(error, path);
        }
        if (got == 0) break;
        // Checked before appending, so the buffer never exceeds 2^30 bytes: exactly 1 GiB is
        // accepted, and one byte more fails.
        if (bytes->size() + got > kMaxPipedInputBytes) {
            closeOwn();
            throw RuntimeFailure(
                errnum::kOutOfMemory,
                QStringLiteral("holds more than 1 GiB, more than duetwave-mix takes "
                               "from a pipe; save it to a file and name that"),
                path);
        }
        bytes->append(block, static_cast<qsizetype>(got));
    }
    closeOwn();
    // Only a complete read is cached; a failure leaves no entry for this path.
    streams_.emplace(path, bytes);
    return bytes;
}

}  // namespace duetwave::terminal
