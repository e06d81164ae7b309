// The named stages of a mix, each with its inputs, its outputs and one
// result: decode, match formats, mix, and encode and commit. The window's
// job runs them through WAV files, one after another; duetwave-mix runs the
// same primitives as one stream, with nothing written between them.
#pragma once

#include <QString>
#include <memory>

#include "core/decode/mp3towave.h"
#include "core/encode/encoder.h"
#include "core/files/filelayer.h"
#include "core/floor/canceltoken.h"
#include "core/floor/eventpump.h"
#include "core/pipeline/progressdisplay.h"
#include "core/pipeline/stage.h"

namespace duetwave {

// Each stage tells `progress`, where one is given, that it begins.

// Decodes an input into a WAV file of the program's layout.
StageResult decodeStage(WaveConverter& converter, const QString& inputPath, const QString& wavePath,
                        const CancelToken* cancel, ProgressSink* progress = nullptr);

// Brings two decoded WAV files to one format (see matchWaveFormats).
StageResult matchFormatsStage(const QString& firstWavePath, const QString& secondWavePath,
                              FileLayer& files, EventPump& pump, const CancelToken* cancel,
                              ProgressSink* progress = nullptr);

// Mixes two WAV files into a third (MergeWave), the bar following.
StageResult mixStage(const QString& firstWavePath, const QString& secondWavePath,
                     const QString& mixedWavePath, ProgressDisplay& bar, FileLayer& files,
                     const CancelToken* cancel, ProgressSink* progress = nullptr);

struct EncodeServices {
    FileLayer& files;
    EventPump& pump;
    QString programFolder;  // where a bundled encoder may lie
    CancelToken* cancel = nullptr;
    ProgressSink* progress = nullptr;
};

// Encodes a WAV file into the output, which takes its name only once the
// encoder has succeeded; a failing encoder fails with kind EncoderFailed. The
// new file is held in pendingOutput meanwhile, so that a caller that must end
// at once (the window closing) can drop it.
StageResult encodeStage(const QString& wavePath, const QString& outputPath,
                        std::unique_ptr<ReplacementFile>& pendingOutput,
                        const EncodeServices& services);

// The whole mix as one stream: both inputs decoded at once, brought to one
// format, mixed block by block and handed to the encoder as they come. The
// output "-" is standard output, and an output that is a pipe or a device is
// written as a stream; any other output takes its name only once complete.
// What a shell says when an output cannot be written where it was asked for.
// In each text %1 is the file or folder the problem is about; in noRoom %1 is
// the output and %2 the folder without room.
struct RefusalWords {
    const char* isAnInput;
    const char* isFolder;
    const char* noFolder;
    const char* folderNotWritable;
    const char* fileNotWritable;
    const char* noRoom;
};

// Why outputPath cannot be written, in the shell's words, found before any
// work is done; empty when it can.
QString outputRefusal(FileLayer& files, const QString& outputPath, const QStringList& inputPaths,
                      const RefusalWords& words);

// Whether an output is written as a stream rather than replaced as a file:
// "-" (standard output), or an existing pipe or device.
bool isStreamOutput(const QString& outputPath);

struct MixRequest {
    QString firstPath;
    QString secondPath;
    QString outputPath;
};
StageResult mixStreamed(const MixRequest& request, const EncodeServices& services);

// The failure for an encoder that was missing, failed or crashed, in words
// that say what to do.
QString encoderFailureMessage(const ShellResult& result);

}  // namespace duetwave
