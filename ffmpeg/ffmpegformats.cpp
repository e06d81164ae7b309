/*
 * Sorts FFmpeg's input formats by the name the probe gives their demuxer, looking each name up in
 * fixed tables by exact match. useOf first asks whether another decoder takes the file, then
 * whether the name belongs to an audio file or a container. It refuses every other name, listed or
 * not. refusalOf then words the refusal for the user, trying pictures, subtitles, playlists and
 * video streams in that order before a general message. audioDecoderNames builds its list on the
 * first call only and keeps it for the rest of the program.
 */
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

// FFmpeg's names of the demuxers of audio files, games' sound banks among
// them. Raw PCM and the other demuxers that read only what they are told to
// read are never what a probe names.
constexpr std::string_view kAudioFiles[] = {
    "3dostr",   "aa",       "aac",   "aax",        "ac3",       "ace",      "acm",    "act",
    "adp",      "ads",      "adx",   "aea",        "afc",       "aiff",     "aix",    "alp",
    "amr",      "amrnb",    "amrwb", "apc",        "ape",       "apm",      "aptx",   "aptx_hd",
    "argo_asf", "argo_cvg", "ast",   "au",         "avr",       "bfstm",    "binka",  "bit",
    "boa",      "brstm",    "caf",   "codec2",     "codec2raw", "daud",     "dcstr",  "derf",
    "dfpwm",    "dsf",      "dss",   "dts",        "dtshd",     "ea_cdata", "eac3",   "epaf",
    "flac",     "fsb",      "fwse",  "g722",       "g723_1",    "g726",     "g726le", "g729",
    "genh",     "gsm",      "hca",   "hcom",       "iff",       "ilbc",     "ircam",  "iss",
    "kvag",     "libgme",   "loas",  "mca",        "mlp",       "mmf",      "mpc",    "mpc8",
    "msf",      "mtaf",     "musx",  "nistsphere", "nsp",       "oma",      "pp_bnk", "pvf",
    "qcp",      "redspark", "rsd",   "rso",        "s337m",     "sbc",      "scd",    "sds",
    "sdx",      "shn",      "sol",   "sox",        "spdif",     "svag",     "svs",    "tak",
    "truehd",   "tta",      "vag",   "vidc",       "voc",       "vpk",      "vqf",    "w64",
    "wav",      "wsaud",    "wsd",   "wve",        "wv",        "xa",       "xvag",   "xwma"};
// ... of the containers that carry audio beside video,
constexpr std::string_view kContainers[] = {
    "asf", "avi", "flv", "matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg", "mpegts", "mxf",
    "nut", "ogg", "rm"};
// ... and of the others: broadcast and camera recordings, films of old and
// of games, with their sound.
constexpr std::string_view kOtherContainers[] = {
    "4xm",        "argo_brp",      "asf_o",  "avs",     "bethsoftvid", "bfi",   "bink",
    "bmv",        "c93",           "cdxl",   "dhav",    "dsicin",      "dv",    "dxa",
    "ea",         "film_cpk",      "gdv",    "gxf",     "hnm",         "idcin", "ifv",
    "ipmovie",    "ivr",           "jv",     "kux",     "live_flv",    "lmlm4", "lvf",
    "lxf",        "mlv",           "mm",     "moflex",  "mpegtsraw",   "mtv",   "mv",
    "mvi",        "mxg",           "nsv",    "nuv",     "paf",         "pmp",   "psxstr",
    "pva",        "r3d",           "rl2",    "roq",     "rpl",         "sdr2",  "sga",
    "siff",       "simbiosis_imx", "smjpeg", "smk",     "smush",       "swf",   "thp",
    "tiertexseq", "tmv",           "ty",     "vividas", "vivo",        "vmd",   "wc3movie",
    "wsvqa",      "wtv",           "xmv",    "yop"};

// Checked before every other table in useOf, so these names go to their own decoders and never
// count as Audio.
constexpr std::string_view kOtherDecoders[] = {"mp3", "libopenmpt"};

// What the probe may name that is no audio.
constexpr std::string_view kVideoStreams[] = {
    "anm",   "av1",        "avs2",  "avs3",      "bitpacked", "cavsvideo",   "cdg",  "cine",
    "dfa",   "dirac",      "dnxhd", "filmstrip", "flic",      "h261",        "h263", "h264",
    "hevc",  "ingenient",  "ipu",   "iv8",       "ivf",       "luodat",      "m4v",  "mgsts",
    "mjpeg", "mjpeg_2000", "mods",  "mpegvideo", "mpjpeg",    "nc",          "obu",  "rawvideo",
    "ser",   "v210",       "v210x", "vc1",       "vc1test",   "yuv4mpegpipe"};
constexpr std::string_view kSubtitles[] = {
    "aqtitle",   "ass",        "dvbsub", "dvbtxt",      "jacosub", "lrc",     "mcc",   "microdvd",
    "mpl2",      "mpsub",      "pjs",    "realtext",    "sami",    "scc",     "srt",   "stl",
    "subviewer", "subviewer1", "sup",    "tedcaptions", "vobsub",  "vplayer", "webvtt"};
constexpr std::string_view kPlaylists[] = {"concat", "dash", "hls",
                                           "imf",    "sdp",  "webm_dash_manifest"};
// Besides the "..._pipe" ones.
constexpr std::string_view kPictures[] = {"alias_pix",  "apng", "brender_pix", "fits",
                                          "frm",        "gif",  "ico",         "image2",
                                          "image2pipe", "msp",  "txd"};

// A linear, case-sensitive search for the whole name: a comma-joined demuxer name such as
// "matroska,webm" matches only that same entry, not "webm" alone.
bool listed(std::span<const std::string_view> names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

// Any name ending in "_pipe" counts, so image demuxers named that way need no entries of their
// own; "image2pipe" lacks the underscore and so is listed.
bool isPicture(std::string_view name) {
    return name.ends_with("_pipe") || listed(kPictures, name);
}

// Walks every codec FFmpeg was built with through its opaque iteration cursor and keeps only audio
// decoders. A comma goes before each name but the first, so the list has none at either end and is
// empty if no decoder qualifies.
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

// A name in none of these tables, such as a demuxer that is not listed, falls to Refused.
InputFormatUse useOf(const AVInputFormat& format) {
    const std::string_view name = format.name;
    if (listed(kOtherDecoders, name)) return InputFormatUse::AnotherDecoder;
    if (listed(kAudioFiles, name) || listed(kContainers, name) || listed(kOtherContainers, name)) {
        return InputFormatUse::Audio;
    }
    return InputFormatUse::Refused;
}

// The reason is chosen by table in a fixed order; a name in none of the four, an audio format's
// included, gets the general message.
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

// The function-local static is built once, on the first call, and C++ makes that build happen only
// once even across threads; the returned pointer stays valid until the program ends.
const char* audioDecoderNames() {
    static const std::string names = joinedAudioDecoderNames();
    return names.c_str();
}

}  // namespace duetwave::decoding
