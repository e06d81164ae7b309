#include "ffmpeg/ffmpegformats.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace duetwave::decoding {
namespace {

// FFmpeg's names of the demuxers of audio files, and of the containers that
// carry audio beside video.
constexpr std::string_view kAudioFiles[] = {
    "aac", "ac3",  "adx",        "aiff", "amr",  "amrnb", "amrwb", "ape",    "au",     "caf",
    "dsf", "dts",  "dtshd",      "eac3", "flac", "gsm",   "ircam", "libgme", "loas",   "mlp",
    "mpc", "mpc8", "nistsphere", "oma",  "qcp",  "shn",   "sox",   "tak",    "truehd", "tta",
    "voc", "vqf",  "w64",        "wav",  "wsd",  "wv",    "xwma"};
constexpr std::string_view kContainers[] = {
    "asf", "avi", "flv", "matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg", "mpegts", "mxf",
    "nut", "ogg", "rm"};

constexpr std::string_view kOtherDecoders[] = {"mp3", "libopenmpt"};

// What the probe may name that is no audio.
constexpr std::string_view kVideoStreams[] = {
    "av1",       "avs2", "avs3",     "cavsvideo", "dirac",   "dnxhd",       "h261",
    "h263",      "h264", "hevc",     "ivf",       "m4v",     "mjpeg",       "mjpeg_2000",
    "mpegvideo", "obu",  "rawvideo", "vc1",       "vc1test", "yuv4mpegpipe"};
constexpr std::string_view kSubtitles[] = {
    "aqtitle",   "ass",        "dvbsub", "dvbtxt",      "jacosub", "lrc",     "mcc",   "microdvd",
    "mpl2",      "mpsub",      "pjs",    "realtext",    "sami",    "scc",     "srt",   "stl",
    "subviewer", "subviewer1", "sup",    "tedcaptions", "vobsub",  "vplayer", "webvtt"};
constexpr std::string_view kPlaylists[] = {"concat", "dash", "hls",
                                           "imf",    "sdp",  "webm_dash_manifest"};
// Besides the "..._pipe" ones.
constexpr std::string_view kPictures[] = {"alias_pix", "apng",   "brender_pix", "gif",
                                          "ico",       "image2", "image2pipe",  "txd"};

bool listed(std::span<const std::string_view> names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

bool isPicture(std::string_view name) {
    return name.ends_with("_pipe") || listed(kPictures, name);
}

std::string joinedAudioDecoderNames() {
    std::string names;
    void* iteration = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&iteration)) {
        if (!av_codec_is_decoder(codec) || codec->type != AVMEDIA_TYPE_AUDIO) continue;
        if (!names.empty()) names += ',';
        names += codec->name;
    }
    return names;
}

}  // namespace

InputFormatUse useOf(const AVInputFormat& format) {
    const std::string_view name = format.name;
    if (listed(kOtherDecoders, name)) return InputFormatUse::AnotherDecoder;
    if (listed(kAudioFiles, name) || listed(kContainers, name)) return InputFormatUse::Audio;
    return InputFormatUse::Refused;
}

QString refusalOf(const AVInputFormat& format) {
    const std::string_view name = format.name;
    if (isPicture(name)) return QStringLiteral("is a picture, not audio: choose a sound file");
    if (listed(kSubtitles, name)) {
        return QStringLiteral("holds subtitles, not audio: choose the sound file they belong to");
    }
    if (listed(kPlaylists, name)) {
        return QStringLiteral("is a playlist, not audio: choose one of the files it lists");
    }
    if (listed(kVideoStreams, name)) {
        return QStringLiteral("has no audio track, only video: choose a file with sound");
    }
    return QStringLiteral("not audio that Duetwave can read");
}

const char* audioDecoderNames() {
    static const std::string names = joinedAudioDecoderNames();
    return names.c_str();
}

}  // namespace duetwave::decoding
