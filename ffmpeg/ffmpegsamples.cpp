/*
 * Turns FFmpeg's decoded audio into this program's form. speakerSidesOf gives each channel of a
 * layout its side for the stereo fold. interleavedSamples reads a run of frames from an AVFrame,
 * planar or packed, into interleaved 16-bit samples, with sampleAt converting each sample from its
 * packed format. No state is kept between calls.
 */
#include "ffmpeg/ffmpegsamples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace duetwave::decoding {
namespace {

// Front centre, unknown positions and every channel not named below go to Centre, so each channel
// lands on exactly one side.
SpeakerSide sideOf(AVChannel channel) {
    switch (channel) {
        case AV_CHAN_FRONT_LEFT:
        case AV_CHAN_BACK_LEFT:
        case AV_CHAN_FRONT_LEFT_OF_CENTER:
        case AV_CHAN_SIDE_LEFT:
        case AV_CHAN_TOP_FRONT_LEFT:
        case AV_CHAN_TOP_BACK_LEFT:
        case AV_CHAN_STEREO_LEFT:
        case AV_CHAN_WIDE_LEFT:
        case AV_CHAN_SURROUND_DIRECT_LEFT:
        case AV_CHAN_TOP_SIDE_LEFT:
        case AV_CHAN_BOTTOM_FRONT_LEFT:
            return SpeakerSide::Left;
        case AV_CHAN_FRONT_RIGHT:
        case AV_CHAN_BACK_RIGHT:
        case AV_CHAN_FRONT_RIGHT_OF_CENTER:
        case AV_CHAN_SIDE_RIGHT:
        case AV_CHAN_TOP_FRONT_RIGHT:
        case AV_CHAN_TOP_BACK_RIGHT:
        case AV_CHAN_STEREO_RIGHT:
        case AV_CHAN_WIDE_RIGHT:
        case AV_CHAN_SURROUND_DIRECT_RIGHT:
        case AV_CHAN_TOP_SIDE_RIGHT:
        case AV_CHAN_BOTTOM_FRONT_RIGHT:
            return SpeakerSide::Right;
        case AV_CHAN_LOW_FREQUENCY:
        case AV_CHAN_LOW_FREQUENCY_2:
            return SpeakerSide::LowFrequency;
        default:
            return SpeakerSide::Centre;
    }
}

// Full scale is 32768 for floats as for FFmpeg's own conversion; beyond it a
// sample stops at the limit of its own sign instead of wrapping around. A
// value that is no number is silence.
std::int16_t fromFloat(double value) {
    // NaN is caught first: clamping leaves it NaN, and casting NaN to an integer is undefined.
    if (std::isnan(value)) return 0;
    // Rounds in the current rounding mode, by default to nearest: 0.5 gives 16384, 1.0 gives
    // 32768, which is clamped to 32767, and -1.0 gives -32768.
    const double scaled = std::nearbyint(value * 32768.0);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// One sample of any of FFmpeg's formats as a 16-bit one: wider integers keep
// their top 16 bits, as FFmpeg's own conversion does.
std::int16_t sampleAt(const std::uint8_t* at, AVSampleFormat packedFormat) {
    switch (packedFormat) {
        case AV_SAMPLE_FMT_U8:
            // Unsigned 8-bit is offset by 128: 0 gives -32768, 128 gives 0, 255 gives 32512.
            return static_cast<std::int16_t>((at[0] - 128) * 256);
        case AV_SAMPLE_FMT_S16: {
            std::int16_t value = 0;
            std::memcpy(&value, at, sizeof value);
            return value;
        }
        case AV_SAMPLE_FMT_S32: {
            std::int32_t value = 0;
            std::memcpy(&value, at, sizeof value);
            // Shifting a signed value keeps its sign: 0x7FFF0000 gives 32767 and -65536 gives -1.
            return static_cast<std::int16_t>(value >> 16);
        }
        case AV_SAMPLE_FMT_S64: {
            std::int64_t value = 0;
            std::memcpy(&value, at, sizeof value);
            return static_cast<std::int16_t>(value >> 48);
        }
        case AV_SAMPLE_FMT_FLT: {
            float value = 0;
            std::memcpy(&value, at, sizeof value);
            return fromFloat(value);
        }
        case AV_SAMPLE_FMT_DBL: {
            double value = 0;
            std::memcpy(&value, at, sizeof value);
            return fromFloat(value);
        }
        default:
            return 0;
    }
}

}  // namespace

// Orders other than native and custom give an empty result; otherwise there is one side per
// channel, in channel order.
std::vector<SpeakerSide> speakerSidesOf(const AVChannelLayout& layout) {
    std::vector<SpeakerSide> sides;
    if (layout.order != AV_CHANNEL_ORDER_NATIVE && layout.order != AV_CHANNEL_ORDER_CUSTOM) {
        return sides;
    }
    for (int i = 0; i < layout.nb_channels; ++i) {
        sides.push_back(sideOf(av_channel_layout_channel_from_index(&layout, i)));
    }
    return sides;
}

// The caller keeps firstFrame + keptFrames within the frame's samples; into is resized and every
// element of it is overwritten.
void interleavedSamples(const AVFrame& frame, std::int64_t firstFrame, std::int64_t keptFrames,
                        std::vector<std::int16_t>& into) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    // Planar formats map to their packed twins, FLTP to FLT for one, so sampleAt needs only packed
    // cases.
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const auto sampleBytes = static_cast<std::size_t>(av_get_bytes_per_sample(format));
    const auto wide = static_cast<std::size_t>(frame.ch_layout.nb_channels);
    into.resize(static_cast<std::size_t>(keptFrames) * wide);
    for (std::int64_t f = 0; f < keptFrames; ++f) {
        const auto at = static_cast<std::size_t>(firstFrame + f);
        for (std::size_t c = 0; c < wide; ++c) {
            // For two-channel S16, frame 3 of channel 1 sits 6 bytes into plane 1 when planar, and
            // (3*2+1)*2 = 14 bytes into plane 0 when packed.
            const std::uint8_t* sample =
                planar ? frame.extended_data[c] + at * sampleBytes
                       : frame.extended_data[0] + (at * wide + c) * sampleBytes;
            into[static_cast<std::size_t>(f) * wide + c] = sampleAt(sample, packed);
        }
    }
}

}  // namespace duetwave::decoding
