// Which of FFmpeg's input formats may read a user's file: only audio formats
// and the containers that carry audio. Pictures, subtitles, playlists and
// video-only streams are told apart by the probe alone and never reach a
// demuxer, and only audio decoders ever see the file's data.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <QString>

namespace duetwave::decoding {

enum class InputFormatUse {
    Audio,           // its demuxer may read the file
    AnotherDecoder,  // MPEG audio and modules have decoders of their own
    Refused,         // not audio: refusalOf says what it is
};

InputFormatUse useOf(const AVInputFormat& format);

// The reason a refused format is refused, in words for the user.
QString refusalOf(const AVInputFormat& format);

// Every audio decoder's name, comma-separated, as FFmpeg's codec_whitelist
// takes them.
const char* audioDecoderNames();

}  // namespace duetwave::decoding
