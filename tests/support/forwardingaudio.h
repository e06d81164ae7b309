// The real decoding layer behind every call, for test doubles that change a
// few of them and pass the rest on.
#pragma once

#include <memory>

#include "core/decode/bass.h"
#include "core/files/localfiles.h"

namespace duetwave::testing {

// Initialises a decoding layer, or a double of one, as start-up does.
inline BOOL readyForDecoding(AudioLibrary& layer) {
    return layer.BASS_Init(0, 44100, 0, nullptr, nullptr);
}

// The real decoding layer, initialised as start-up initialises it.
inline std::unique_ptr<AudioLibrary> readyDecodingLayer(FileLayer& files) {
    auto layer = makeDecodingLayer(files);
    readyForDecoding(*layer);
    return layer;
}

class ForwardingAudio : public AudioLibrary {
  public:
    // files: what the real layer reads through; null: the machine's own files.
    explicit ForwardingAudio(FileLayer* files = nullptr)
        : real(makeDecodingLayer(files != nullptr ? *files : ownFiles_)) {}

    DWORD BASS_GetVersion() override { return real->BASS_GetVersion(); }
    BOOL BASS_SetConfig(DWORD option, DWORD value) override {
        return real->BASS_SetConfig(option, value);
    }
    BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid) override {
        return real->BASS_Init(device, freq, flags, win, clsid);
    }
    BOOL BASS_Free() override { return real->BASS_Free(); }
    int BASS_ErrorGetCode() override { return real->BASS_ErrorGetCode(); }
    HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                  DWORD flags) override {
        return real->BASS_StreamCreateFile(mem, file, offset, length, flags);
    }
    HMUSIC BASS_MusicLoad(BOOL mem, const void* file, QWORD offset, DWORD length, DWORD flags,
                          DWORD freq) override {
        return real->BASS_MusicLoad(mem, file, offset, length, flags, freq);
    }
    QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) override {
        return real->BASS_ChannelGetLength(handle, mode);
    }
    BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info) override {
        return real->BASS_ChannelGetInfo(handle, info);
    }
    DWORD BASS_ChannelIsActive(DWORD handle) override { return real->BASS_ChannelIsActive(handle); }
    DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) override {
        return real->BASS_ChannelGetData(handle, buffer, length);
    }
    QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) override {
        return real->BASS_ChannelGetPosition(handle, mode);
    }
    BOOL BASS_ChannelFree(DWORD handle) override { return real->BASS_ChannelFree(handle); }
    std::optional<RuntimeFailure> lastRefusal() const override { return real->lastRefusal(); }
    std::optional<double> skippedDamageSeconds(DWORD handle) override {
        return real->skippedDamageSeconds(handle);
    }

  private:
    LocalFiles ownFiles_;  // made before `real`, which may read through it

  public:
    std::unique_ptr<AudioLibrary> real;
};

}  // namespace duetwave::testing
