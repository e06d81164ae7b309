// Every error number the program gives its failures, in one place. They are
// the numbers the error report shows and the shells tell failures apart by.
#pragma once

namespace duetwave::errnum {

inline constexpr int kInvalidProcedureCall = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kTypeMismatch = 13;
// A library of the program's own, loaded when first needed, does not load.
inline constexpr int kLibraryNotLoaded = 48;
inline constexpr int kBadFileNameOrNumber = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;
// A file that is not in a format the stage reads (no PCM WAV file, no audio
// the decoders know).
inline constexpr int kInvalidFileFormat = 321;
inline constexpr int kInvalidPropertyValue = 380;
inline constexpr int kInvalidPicture = 481;

// What ShellAndWait returns when a program cannot be started: the failure's
// number plus 0x80040000 taken as signed, so 53 (file not found) gives
// -2147221451.
inline constexpr int kStartFailureBase = -2147221504;

}  // namespace duetwave::errnum
