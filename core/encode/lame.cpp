#include "core/encode/lame.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <vector>

#include "core/files/wavelayout.h"
#include "core/floor/errornumbers.h"
#include "core/floor/failure.h"
#include "core/floor/programfolder.h"
#include "core/floor/windowspaths.h"

namespace duetwave {
namespace {

#ifdef Q_OS_WIN
const QString kEncoderFileName = QStringLiteral("lame.exe");
#else
const QString kEncoderFileName = QStringLiteral("lame");
#endif

#ifdef Q_OS_WIN
// lame.exe keeps each path in MAX_PATH bytes of UTF-8 and cuts a longer one
// short: it would write some other file and say it had succeeded.
constexpr qsizetype kEncoderPathBytes = 260;
#endif

// A path that begins with a dash would be read as a switch; "./" keeps it the
// same file. lame.exe is given the whole path in Windows' own form, marked
// when it runs past MAX_PATH (it opens files by their Unicode names, and only
// a marked path may be that long); a path it cannot hold is refused here.
QString asFileArgument(const QString& path) {
#ifdef Q_OS_WIN
    const QString argument =
        windowspaths::markedWhenLong(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    if (argument.toUtf8().size() > kEncoderPathBytes) {
        FailureReport report;
        report.kind = FailureReport::Kind::EncoderFailed;
        report.number = errnum::kBadFileNameOrNumber;
        report.path = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
        report.reason =
            QStringLiteral(
                "The MP3 encoder (lame.exe) takes paths of at most %1 bytes, and a file in this "
                "folder has a longer one. Please choose a folder with a shorter path")
                .arg(kEncoderPathBytes);
        report.description =
            QStringLiteral(
                "The MP3 encoder (lame.exe) cannot write in %1: it takes paths of at most %2 "
                "bytes, and a file in this folder has a longer one.\r\rPlease choose a folder "
                "with a shorter path.")
                .arg(report.path, QString::number(kEncoderPathBytes));
        throw RuntimeFailure(report);
    }
    return argument;
#else
    return path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path;
#endif
}

}  // namespace

void EncoderProgressReader::feed(const QByteArray& bytes) {
    // A counter is a few dozen bytes; what may begin one is kept for the next piece.
    constexpr qsizetype kKeptBytes = 64;
    static const QRegularExpression counter(QStringLiteral("(\\d+)/(\\d+)\\s+\\(\\s*\\d+%\\)"));
    unread_ += bytes;
    const QString text = QString::fromLatin1(unread_);
    QRegularExpressionMatch last;
    for (auto it = counter.globalMatch(text); it.hasNext();) last = it.next();
    if (last.hasMatch()) {
        const std::int64_t total = last.captured(2).toLongLong();
        if (total > 0 && onFrames_) onFrames_(last.captured(1).toLongLong(), total);
        unread_ = unread_.mid(last.capturedEnd());
    }
    if (unread_.size() > kKeptBytes) unread_ = unread_.right(kKeptBytes);
}

QString findEncoder(const QString& programFolder) {
    if (!programFolder.isEmpty()) {
        const QFileInfo bundled(inFolder(programFolder, kEncoderFileName));
        if (bundled.isFile() && bundled.isExecutable()) return bundled.absoluteFilePath();
    }
    return QStandardPaths::findExecutable(kEncoderFileName);
}

ShellResult EncodeToMp3(const QString& wavePath, const QString& mp3Path,
                        const QString& programFolder, EventPump& pump, CancelToken* cancel,
                        const EncoderProgress& progress) {
    const QString encoder = findEncoder(programFolder);
    if (encoder.isEmpty()) return ShellResult::startFailure(errnum::kFileNotFound);
    EncoderProgressReader counter(progress);
    ErrorOutputTap tap;
    if (progress) tap = [&counter](const QByteArray& bytes) { counter.feed(bytes); };
    return ShellAndWait(encoder,
                        {QStringLiteral("-h"), asFileArgument(wavePath), asFileArgument(mp3Path)},
                        pump, 0, cancel, tap);
}

bool isLame3100(const QString& encoder, CancelToken* cancel) {
    if (encoder.isEmpty()) return false;
    // A child like every other: a stop ends it at once, and it dies with
    // this process.
    ChildRun lame(encoder, {QStringLiteral("--version")}, cancel, {});
    lame.process().setStandardInputFile(QProcess::nullDevice());
    if (!lame.start()) return false;
    QDeadlineTimer deadline(std::chrono::seconds(10));
    const auto stopped = [cancel] { return cancel != nullptr && cancel->cancelled(); };
    while (!lame.poll() && !deadline.hasExpired() && !stopped()) {
        lame.process().waitForFinished(100);
    }
    if (!lame.ended()) {
        lame.end();
        return false;
    }
    if (!lame.result().succeeded()) return false;
    // "LAME 64bits version 3.100 (http://lame.sf.net)"
    const QByteArray firstLine = lame.process().readAllStandardOutput().split('\n').value(0);
    return firstLine.startsWith("LAME ") && firstLine.contains(" version 3.100 ");
}

ShellResult EncodeStream(PcmStream& source, const EncoderOutput& output,
                         const QString& programFolder, CancelToken* cancel,
                         const std::function<void(std::int64_t framesDone)>& progress) {
    const QString encoder = findEncoder(programFolder);
    if (encoder.isEmpty()) return ShellResult::startFailure(errnum::kFileNotFound);
    if (cancel && cancel->cancelled()) return ShellResult::cancelled();
    // The samples come on the encoder's standard input behind a WAV header
    // whose sizes say "unknown", so no length is needed up front; given
    // exactly these samples, lame writes the very frames and tag it writes
    // from the same samples in a file.
    const bool toOwnOutput = output.filePath.isEmpty();
    ChildRun run(encoder,
                 {QStringLiteral("-h"), QStringLiteral("-"),
                  toOwnOutput ? QStringLiteral("-") : asFileArgument(output.filePath)},
                 cancel, {});
    if (!toOwnOutput) {
        run.process().setStandardOutputFile(QProcess::nullDevice());
    } else if (output.streamDescriptor < 0) {
        run.process().setProcessChannelMode(QProcess::ForwardedOutputChannel);
    } else {
        run.process().setStandardOutputFile(QProcess::nullDevice());
        run.setOutputDescriptor(output.streamDescriptor);
    }
    if (!run.start()) return ShellResult::startFailure(startFailureNumber(encoder));

    const PcmFormat format = source.format();
    constexpr int kBitsPerSample = 16;
    const auto header = makeWaveHeader(format.channels, format.sampleRateHz, kBitsPerSample, -1);
    bool encoderReads = run.feed(reinterpret_cast<const char*>(header.data()),
                                 static_cast<qsizetype>(header.size()));
    std::vector<std::int16_t> block(kStreamBlockFrames * static_cast<std::size_t>(format.channels));
    std::vector<std::uint8_t> bytes(block.size() * 2);
    std::int64_t framesDone = 0;
    while (encoderReads) {
        const std::size_t frames = source.read(block.data(), kStreamBlockFrames);
        if (frames == 0) break;
        const std::size_t values = frames * static_cast<std::size_t>(format.channels);
        for (std::size_t i = 0; i < values; ++i) putLittleEndian16(bytes.data() + 2 * i, block[i]);
        encoderReads = run.feed(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<qsizetype>(values * 2));
        framesDone += static_cast<std::int64_t>(frames);
        if (progress) progress(framesDone);
    }
    if (encoderReads) encoderReads = run.closeInput();
    ShellResult result = run.waitWithoutWindow();
    // An encoder that stopped reading before the end and still says it
    // succeeded has not encoded all of it.
    if (!encoderReads && result.succeeded()) {
        result.status = ShellResult::Status::Crashed;
    }
    return result;
}

}  // namespace duetwave
