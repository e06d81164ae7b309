/*
 * Builds lame's command line from the settings, finds the encoder, and runs it in one of two ways.
 * It either encodes a WAV file, reading the frame counter from its error output, or encodes
 * samples fed through its standard input behind a WAV header. isLame3100 asks a found encoder for
 * its version, within a time limit. Each encode returns a ShellResult, which is a start failure,
 * before anything runs, when no encoder is found.
 */
#include "core/encode/lame.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <span>
#include <vector>

#include "core/files/wavelayout.h"
#include "core/floor/byteorder.h"
#include "core/floor/errornumbers.h"
#include "core/floor/failure.h"
#include "core/floor/programfolder.h"

namespace duetwave {

bool isConstantBitRate(int kbps) {
    return std::find(kConstantBitRatesKbps.begin(), kConstantBitRatesKbps.end(), kbps) !=
           kConstantBitRatesKbps.end();
}

QStringList encoderSwitches(const EncoderSettings& settings) {
    QStringList switches{QStringLiteral("-h")};
    switch (settings.mode) {
        case EncoderSettings::Mode::LamesDefault:
            break;
        case EncoderSettings::Mode::ConstantBitRate:
            switches << QStringLiteral("-b") << QString::number(settings.kbps);
            break;
        case EncoderSettings::Mode::VariableBitRate:
            switches << QStringLiteral("-V") << QString::number(settings.vbrQuality);
            break;
    }
    return switches;
}

void EncoderProgressReader::feed(const QByteArray& bytes) {
    // A counter is a few dozen bytes; what may begin one is kept for the next piece.
    constexpr qsizetype kKeptBytes = 64;
    // Only the last counter in what has come so far is reported, since earlier ones are already
    // stale. For example, "300/767 (39%)" reports 300 of 767.
    static const QRegularExpression counter(QStringLiteral("(\\d+)/(\\d+)\\s+\\(\\s*\\d+%\\)"));
    unread_ += bytes;
    // Latin-1 maps each byte to one character, so capturedEnd is also a byte offset into unread_.
    const QString text = QString::fromLatin1(unread_);
    QRegularExpressionMatch last;
    for (auto it = counter.globalMatch(text); it.hasNext();) last = it.next();
    if (last.hasMatch()) {
        const std::int64_t total = last.captured(2).toLongLong();
        // A total of zero gives no fraction, so it is not reported.
        if (total > 0 && onFrames_) onFrames_(last.captured(1).toLongLong(), total);
        unread_ = unread_.mid(last.capturedEnd());
    }
    if (unread_.size() > kKeptBytes) unread_ = unread_.right(kKeptBytes);
}

QString findEncoder(const QString& programFolder) {
    if (!programFolder.isEmpty()) {
        // A copy in the program folder comes first, but only when it is an executable file;
        // otherwise the PATH is searched.
        const QFileInfo bundled(inFolder(programFolder, encoderFileName()));
        if (bundled.isFile() && bundled.isExecutable()) {
            return QDir::toNativeSeparators(bundled.absoluteFilePath());
        }
    }
    return QDir::toNativeSeparators(QStandardPaths::findExecutable(encoderFileName()));
}

ShellResult EncodeToMp3(const QString& wavePath, const QString& mp3Path,
                        const QString& programFolder, EventPump& pump, CancelToken* cancel,
                        const EncoderProgress& progress, const EncoderSettings& settings) {
    const QString encoder = findEncoder(programFolder);
    if (encoder.isEmpty()) return ShellResult::startFailure(errnum::kFileNotFound);
    EncoderProgressReader counter(progress);
    ErrorOutputTap tap;
    // Without a progress callback, the error output is not tapped at all.
    if (progress) tap = [&counter](const QByteArray& bytes) { counter.feed(bytes); };
    return ShellAndWait(encoder,
                        encoderSwitches(settings)
                            << encoderFileArgument(wavePath) << encoderFileArgument(mp3Path),
                        pump, 0, cancel, tap);
}

bool isLame3100(const QString& encoder, CancelToken* cancel) {
    if (encoder.isEmpty()) return false;
    // A child like every other: a stop ends it at once, and it dies with
    // this process.
    ChildRun lame(encoder, {QStringLiteral("--version")}, cancel, {});
    // An empty standard input keeps lame from waiting for input it will never get.
    lame.process().setStandardInputFile(QProcess::nullDevice());
    if (!lame.start()) return false;
    // Polls every 100 ms for up to ten seconds and gives up early on a stop. A run still going
    // then is ended and counts as no.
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
    // The spaces on both sides of "3.100" keep a longer version number from matching.
    return firstLine.startsWith("LAME ") && firstLine.contains(" version 3.100 ");
}

ShellResult EncodeStream(PcmStream& source, const EncoderOutput& output,
                         const QString& programFolder, CancelToken* cancel,
                         const std::function<void(std::int64_t framesDone)>& progress,
                         const EncoderSettings& settings) {
    const QString encoder = findEncoder(programFolder);
    if (encoder.isEmpty()) return ShellResult::startFailure(errnum::kFileNotFound);
    // A stop that came before the start runs nothing.
    if (cancel && cancel->cancelled()) return ShellResult::cancelled();
    // The samples come on the encoder's standard input behind a WAV header
    // whose sizes say "unknown", so no length is needed up front; given
    // exactly these samples, lame writes the very frames and tag it writes
    // from the same samples in a file.
    const bool toOwnOutput = output.filePath.isEmpty();
    ChildRun run(encoder,
                 encoderSwitches(settings)
                     << QStringLiteral("-")
                     << (toOwnOutput ? QStringLiteral("-") : encoderFileArgument(output.filePath)),
                 cancel, {});
    // When lame writes a file, its standard output is discarded. With no descriptor it goes to
    // this process's own standard output, and otherwise to the descriptor it is handed.
    if (!toOwnOutput) {
        run.process().setStandardOutputFile(QProcess::nullDevice());
    } else if (output.streamDescriptor < 0) {
        run.process().setProcessChannelMode(QProcess::ForwardedOutputChannel);
    } else {
        run.process().setStandardOutputFile(QProcess::nullDevice());
        run.setOutputDescriptor(output.streamDescriptor);
    }
    run.feedThroughOwnPipe();
    if (!run.start()) return ShellResult::startFailure(startFailureNumber(encoder));

    const PcmFormat format = source.format();
    constexpr int kBitsPerSample = 16;
    // The -1 gives the header sizes that say "unknown". The samples are 16-bit, as the block below
    // holds them.
    const auto header = makeWaveHeader(format.channels, format.sampleRateHz, kBitsPerSample, -1);
    bool encoderReads = run.feed(reinterpret_cast<const char*>(header.data()),
                                 static_cast<qsizetype>(header.size()));
    std::vector<std::int16_t> block(kStreamBlockFrames * static_cast<std::size_t>(format.channels));
    std::int64_t framesDone = 0;
    // The loop ends at the source's end, when a read gives zero frames, or as soon as a feed fails
    // because the encoder stopped reading.
    while (encoderReads) {
        const std::size_t frames = source.read(block.data(), kStreamBlockFrames);
        if (frames == 0) break;
        const std::size_t values = frames * static_cast<std::size_t>(format.channels);
        // WAV samples are little-endian, whatever this machine's byte order is.
        const std::span<const std::uint8_t> bytes = littleEndianBytes(block.data(), values);
        encoderReads = run.feed(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<qsizetype>(bytes.size()));
        framesDone += static_cast<std::int64_t>(frames);
        // Counts frames handed over, not frames lame has encoded, and is called after each block.
        if (progress) progress(framesDone);
    }
    // Closing the input is lame's end of data. It is tried only when every feed succeeded, and a
    // failure counts as the encoder not reading.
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
