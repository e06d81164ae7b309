// This program's own decoding layer. It offers the audio-library calls the
// program makes, under their customary names and with their customary
// constants, implemented on libmpg123 (MPEG audio), FFmpeg's libraries (WAV,
// FLAC, Ogg, M4A and every other container they know) and libopenmpt (tracker
// modules). It decodes only:
// there is no playback. PCM is delivered as 16-bit signed interleaved samples
// at the file's own rate, with at most two channels.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/decoders/decoder.h"
#include "core/files/filelayer.h"

namespace duetwave {

using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using BOOL = int;
using HSTREAM = DWORD;
using HMUSIC = DWORD;
using HCHANNEL = DWORD;

inline constexpr DWORD kBassInterfaceVersion = 0x0204;  // upper 16 bits of BASS_GetVersion

inline constexpr DWORD BASS_CONFIG_UPDATEPERIOD = 1;
inline constexpr DWORD BASS_SAMPLE_8BITS = 1;
inline constexpr DWORD BASS_MUSIC_RAMP = 0x200;
inline constexpr DWORD BASS_MUSIC_PRESCAN = 0x20000;
inline constexpr DWORD BASS_STREAM_DECODE = 0x200000;
inline constexpr DWORD BASS_MUSIC_DECODE = BASS_STREAM_DECODE;
inline constexpr DWORD BASS_UNICODE = 0x80000000;
inline constexpr DWORD BASS_POS_BYTE = 0;

inline constexpr DWORD BASS_ACTIVE_STOPPED = 0;
inline constexpr DWORD BASS_ACTIVE_PLAYING = 1;

// Error codes, as BASS_ErrorGetCode reports them.
inline constexpr int BASS_OK = 0;
inline constexpr int BASS_ERROR_MEM = 1;
inline constexpr int BASS_ERROR_FILEOPEN = 2;
inline constexpr int BASS_ERROR_HANDLE = 5;
inline constexpr int BASS_ERROR_INIT = 8;
inline constexpr int BASS_ERROR_ALREADY = 14;
inline constexpr int BASS_ERROR_ILLPARAM = 20;
inline constexpr int BASS_ERROR_DEVICE = 23;
inline constexpr int BASS_ERROR_FILEFORM = 41;
inline constexpr int BASS_ERROR_ENDED = 45;
inline constexpr int BASS_ERROR_UNKNOWN = -1;

struct BASS_CHANNELINFO {
    DWORD freq = 0;     // sample rate in Hz
    DWORD chans = 0;    // channel count
    DWORD flags = 0;    // BASS_SAMPLE_8BITS when samples are 8-bit (never, here)
    DWORD ctype = 0;    // what decodes it: see kChannelType*
    DWORD origres = 0;  // the file's own bits per sample, where known
};

using decoding::kChannelTypeFfmpeg;
using decoding::kChannelTypeModule;
using decoding::kChannelTypeMpeg;

// The calls, as an interface so tests and start-up can put another library in
// its place. Paths are passed as UTF-16 text together with BASS_UNICODE. An
// I/O error while a file is read (a disk or a share that fails) is no end of
// data and no wrong format: the calls that read throw it as a RuntimeFailure
// naming the file and the system's reason.
class AudioLibrary {
  public:
    virtual ~AudioLibrary() = default;

    virtual DWORD BASS_GetVersion() = 0;
    virtual BOOL BASS_SetConfig(DWORD option, DWORD value) = 0;
    virtual BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid) = 0;
    virtual BOOL BASS_Free() = 0;
    virtual int BASS_ErrorGetCode() = 0;

    virtual HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                          DWORD flags) = 0;
    virtual HMUSIC BASS_MusicLoad(BOOL mem, const void* file, QWORD offset, DWORD length,
                                  DWORD flags, DWORD freq) = 0;
    virtual QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) = 0;
    virtual BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info) = 0;
    virtual DWORD BASS_ChannelIsActive(DWORD handle) = 0;
    // Returns the bytes delivered, or (DWORD)-1 on failure or once the end was passed.
    virtual DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) = 0;
    virtual QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) = 0;
    // Releases a channel and its file at once instead of at BASS_Free.
    virtual BOOL BASS_ChannelFree(DWORD handle) = 0;

    // Not one of the library's calls: why the last BASS_StreamCreateFile or
    // BASS_MusicLoad refused its file, as a failure naming it (the system's
    // reason when it could not be opened). Nothing after a success, or where
    // a layer keeps no reason.
    virtual std::optional<RuntimeFailure> lastRefusal() const { return std::nullopt; }

    // Not one of the library's calls either: where decoding the channel first skipped
    // damaged data, in seconds of its decoded audio; nothing where it has
    // skipped none so far (and for a layer that never tells).
    virtual std::optional<double> skippedDamageSeconds(DWORD /*handle*/) { return std::nullopt; }
};

// The real layer, reading through files. One instance holds its own
// channels; instances are independent, so two threads may each decode with
// their own (the file layer is shared and keeps no state of its own).
std::unique_ptr<AudioLibrary> makeDecodingLayer(FileLayer& files);

}  // namespace duetwave
