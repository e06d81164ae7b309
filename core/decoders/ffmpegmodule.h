// The boundary between the program and its FFmpeg decoders, a library of
// their own beside the program (kFfmpegModuleFileName in the program folder),
// loaded the first time a file reaches them: runs that read only MP3 files and
// tracker modules never map FFmpeg and the many libraries behind it.
//
// The module links no part of the core. It takes the core's functions, and
// the type information of RuntimeFailure, from the program that loads it,
// which exports them (on Windows, from the core's DLL, which the program
// links); so there is one copy of the core in the process, and
// its failures thrown in the module are caught in the program as its own.
#pragma once

#include <optional>

#include "core/decoders/decoder.h"

namespace duetwave::decoding {

inline constexpr char kFfmpegModuleFileName[] = DUETWAVE_FFMPEG_MODULE_FILE;
inline constexpr char kFfmpegModuleEntry[] = "duetwave_ffmpeg_module";
// Raised whenever FfmpegModule or what crosses it changes, so that a module of
// another build is refused rather than called.
inline constexpr int kFfmpegModuleInterface = 1;

struct FfmpegModule {
    int interface;
    const char* version;  // the program version it was built with
    // What openFfmpegDecoder does: nothing when the file is not FFmpeg's, else
    // a decoder the caller owns. Failures are thrown as RuntimeFailure.
    Decoder* (*open)(OpenFile& file);
};

using FfmpegModuleEntry = const FfmpegModule* (*)();

// The failure of an input that no decoder took while the FFmpeg decoders
// could not be loaded: it says why and what to install. Nothing while they
// load, or when no file has needed them yet.
std::optional<RuntimeFailure> ffmpegModuleFailure(const QString& path);

}  // namespace duetwave::decoding
