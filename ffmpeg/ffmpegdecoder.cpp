// Every format that is neither MPEG audio nor a tracker module, through
// FFmpeg's libraries: the first audio stream of any audio file or container
// that FFmpeg knows by its header, video files included (ffmpegformats.h says
// which). Where FFmpeg wraps the codec's own reference library (Opus, Vorbis,
// Speex), that decoder is used. FFmpeg reads only through the file layer, so
// a read error stays a failure with the system's reason, and it may open no
// other file or address of its own. Built as the program's FFmpeg module
// (ffmpegmodule.h).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
}

#include <QString>
#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decoders/decoder.h"
#include "core/decoders/ffmpegmodule.h"
#include "core/decoders/parkedfailure.h"
#include "core/decoders/pendingframes.h"
#include "ffmpeg/containergapless.h"
#include "ffmpeg/downmix.h"
#include "ffmpeg/ffmpegformats.h"
#include "ffmpeg/ffmpegsamples.h"
#include "ffmpeg/ffmpegstart.h"

namespace duetwave::decoding {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;
// FFmpeg itself stops probing once a format scores above AVPROBE_SCORE_RETRY;
// anything lower is a guess, and a guess is how noise becomes "audio".
constexpr int kConfidentProbeScore = AVPROBE_SCORE_RETRY + 1;
constexpr unsigned kProbeBytes = 1 << 20;
// The delay of Musepack's synthesis filter, as libmpcdec drops it.
constexpr std::int64_t kMusepackDelayFrames = 481;

// FFmpeg reads through these. A failed read is kept, to be raised once
// FFmpeg has returned, rather than passed off to it as the end of the file.
struct FfmpegSource : ParkedFailure {
    OpenFile* file = nullptr;
    std::int64_t positionBytes = 0;
};

int readSource(void* opaque, std::uint8_t* into, int wantedBytes) {
    auto* source = static_cast<FfmpegSource*>(opaque);
    if (source->parked()) return AVERROR(EIO);
    try {
        const std::int64_t got = source->file->readAt(
            source->positionBytes, {into, static_cast<std::size_t>(std::max(wantedBytes, 0))});
        source->positionBytes += got;
        return got == 0 ? AVERROR_EOF : static_cast<int>(got);
    } catch (...) {
        source->park();
        return AVERROR(EIO);
    }
}

std::int64_t seekSource(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<FfmpegSource*>(opaque);
    try {
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return source->file->sizeBytes();
            case SEEK_SET:
                break;
            case SEEK_CUR:
                offset += source->positionBytes;
                break;
            case SEEK_END:
                offset += source->file->sizeBytes();
                break;
            default:
                return AVERROR(EINVAL);
        }
    } catch (...) {
        source->park();
        return AVERROR(EIO);
    }
    if (offset < 0) return AVERROR(EINVAL);
    source->positionBytes = offset;
    return offset;
}

// Playlists, concatenation lists and references in containers would have
// FFmpeg open further files or addresses behind the file layer's back.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

struct IoContextDeleter {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);  // FFmpeg may have replaced the buffer it was given
        avio_context_free(&io);
    }
};
struct FormatContextDeleter {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using OwnedPacket = std::unique_ptr<AVPacket, PacketDeleter>;

bool isMp4Family(const AVInputFormat& format) {
    return std::string_view(format.name).starts_with("mov,");
}

// The codec's own library where FFmpeg wraps it, else FFmpeg's decoder.
const AVCodec* decoderFor(AVCodecID codecId) {
    const char* reference = nullptr;
    if (codecId == AV_CODEC_ID_OPUS) reference = "libopus";
    if (codecId == AV_CODEC_ID_VORBIS) reference = "libvorbis";
    if (codecId == AV_CODEC_ID_SPEEX) reference = "libspeex";
    if (reference) {
        if (const AVCodec* codec = avcodec_find_decoder_by_name(reference)) return codec;
    }
    return avcodec_find_decoder(codecId);
}

class FfmpegDecoder final : public Decoder {
  public:
    explicit FfmpegDecoder(OpenFile& file) : source_{{}, &file, 0} {}

    // False when the file is not a format FFmpeg knows for sure, or has no
    // audio stream that decodes. Read errors throw.
    bool open() {
        auto* ioBuffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
        if (!ioBuffer) return false;
        io_.reset(avio_alloc_context(ioBuffer, kIoBufferBytes, 0, &source_, readSource, nullptr,
                                     seekSource));
        if (!io_) {
            av_free(ioBuffer);
            return false;
        }
        const AVInputFormat* inputFormat = nullptr;
        const int score =
            av_probe_input_buffer2(io_.get(), &inputFormat, "", nullptr, 0, kProbeBytes);
        source_.raiseFailure();
        if (score < kConfidentProbeScore || !inputFormat) return false;
        // Only the probe has seen what is no audio; no demuxer reads it.
        switch (useOf(*inputFormat)) {
            case InputFormatUse::Audio:
                break;
            case InputFormatUse::AnotherDecoder:
                return false;
            case InputFormatUse::Refused:
                throw notAudio(refusalOf(*inputFormat));
        }

        AVFormatContext* format = avformat_alloc_context();
        if (!format) return false;
        format->pb = io_.get();
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->io_open = refuseNestedOpen;
        // Finding the streams' parameters decodes a little of every stream:
        // pictures, video and subtitles are no decoder's business here.
        format->codec_whitelist = av_strdup(audioDecoderNames());
        const int opened = avformat_open_input(&format, "", inputFormat, nullptr);
        // Owned before a parked read failure is raised, so that it is freed.
        if (opened >= 0) format_.reset(format);
        source_.raiseFailure();
        if (opened < 0) return false;  // FFmpeg has freed the context
        const int found = avformat_find_stream_info(format, nullptr);
        source_.raiseFailure();
        if (found < 0 || !openFirstAudioStream()) return false;

        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet_ || !frame_) return false;
        // The format is the first decoded frame's: HE-AAC, for one, decodes at
        // twice the rate its container declares.
        if (!receiveFrame()) return false;
        sampleRateHz_ = frame_->sample_rate > 0 ? frame_->sample_rate : codec_->sample_rate;
        channels_ = std::min(frame_->ch_layout.nb_channels, kMaxOutputChannels);
        if (sampleRateHz_ <= 0 || channels_ < 1) return false;
        pending_.setChannels(channels_);
        const AVStream& stream = *format_->streams[streamIndex_];
        totalFrames_ = lengthFrames(stream);
        trimAsPlayersDo(*inputFormat, stream);
        convertFrame();
        return true;
    }

    int sampleRateHz() const override { return sampleRateHz_; }
    int channels() const override { return channels_; }
    int originalBitsPerSample() const override { return originalBits_; }
    std::uint32_t channelType() const override { return kChannelTypeFfmpeg; }
    std::int64_t totalFrames() const override { return totalFrames_; }
    SkippedDamage skippedDamage() const override { return skipped_; }

    std::size_t readFrames(std::int16_t* interleaved, std::size_t maxFrames) override {
        return pending_.read(interleaved, maxFrames, [this] {
            if (!receiveFrame()) return false;
            convertFrame();
            return true;
        });
    }

    // Where the codec has a rule for it, reads on through the packets (they
    // are not decoded) to the one holding the frame to deliver, each shown
    // intact, and hands a fresh codec that one and those it needs before it.
    std::int64_t startFurtherOn(std::int64_t frameCount) override {
        const auto pendingFrames = static_cast<std::int64_t>(pending_.framesLeft());
        if (framesLeft_ >= 0) frameCount = std::min(frameCount, pendingFrames + framesLeft_);
        if (!canStartFresh() || frameCount <= pendingFrames) return 0;
        const std::int64_t passedFrames = startFreshBefore(frameCount - pendingFrames);
        if (passedFrames <= 0) return 0;
        producedFrames_ += passedFrames;
        if (framesLeft_ >= 0) framesLeft_ -= passedFrames;
        pending_.refill().clear();
        return pendingFrames + passedFrames;
    }

  private:
    bool openFirstAudioStream() {
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            AVStream& stream = *format_->streams[i];
            if (streamIndex_ < 0 && stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                streamIndex_ = static_cast<int>(i);
            } else {
                stream.discard = AVDISCARD_ALL;  // video and the rest are never read
            }
        }
        if (streamIndex_ < 0) {
            throw notAudio(QStringLiteral(
                "has no audio track, only video or other data: choose a file with sound"));
        }
        const AVCodecParameters& parameters = *format_->streams[streamIndex_]->codecpar;
        // libspeex makes a frame of each Speex frame, and a packet may hold
        // several: FFmpeg stamps the later ones with the next packet's time.
        framesHaveTheirPacketsTimes_ =
            !(parameters.codec_id == AV_CODEC_ID_SPEEX && parameters.extradata_size >= 68 &&
              AV_RL32(parameters.extradata + 64) > 1);
        originalBits_ = parameters.bits_per_raw_sample > 0 ? parameters.bits_per_raw_sample
                                                           : parameters.bits_per_coded_sample;
        exactStart_ = ExactStart::forStream(parameters);
        return openCodec();
    }

    // A codec of its own for the stream, as fresh as at the start.
    bool openCodec() {
        const AVCodecParameters& parameters = *format_->streams[streamIndex_]->codecpar;
        const AVCodec* codec = decoderFor(parameters.codec_id);
        if (!codec) return false;
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_ || avcodec_parameters_to_context(codec_.get(), &parameters) < 0) return false;
        codec_->pkt_timebase = format_->streams[streamIndex_]->time_base;
        codec_->thread_count = 1;  // the same PCM on every machine
        // A frame whose checksum fails (FLAC's CRC-16, WavPack's block
        // checksums) is damage, skipped and told as any other: FLAC's
        // decoder refuses such a frame only when asked to stop at errors.
        codec_->err_recognition |= AV_EF_CRCCHECK;
        if (parameters.codec_id == AV_CODEC_ID_FLAC) codec_->err_recognition |= AV_EF_EXPLODE;
        return avcodec_open2(codec_.get(), codec, nullptr) >= 0;
    }

    // Whether the codec has delivered all it was given, so that the next
    // packet's frames come next in the output, and the start's trim is
    // behind. Stamps in frames of the output place the fresh codec's frames.
    bool canStartFresh() const {
        return exactStart_ && !ended_ && skipFrames_ == 0 && framesHaveTheirPacketsTimes_ &&
               lastPacketOneFrame_ && replay_.empty() && !replayEnd_ && !dropBeforeStamp_ &&
               av_cmp_q(codec_->pkt_timebase, AVRational{1, sampleRateHz_}) == 0;
    }

    // Reads the packets from here to the one whose frames reach frameCount
    // frames on; where they are all intact, a fresh codec is to decode that
    // one with those it needs before it, and deliver from frameCount on.
    // Where a packet is not intact, or the stream ends first, the fresh codec
    // starts at the whole packet before it. Returns the frames passed over:
    // none when too few packets were read to start afresh (then the codec
    // decodes them as it would have).
    std::int64_t startFreshBefore(std::int64_t frameCount) {
        const auto packetsNeeded = static_cast<std::size_t>(exactStart_->prerollPackets()) + 1;
        struct Read {
            OwnedPacket packet;
            std::int64_t startFrame = 0;  // from here, where its frames begin
        };
        std::deque<Read> kept;  // the last packetsNeeded, all intact
        OwnedPacket stopper;    // the one that is not
        std::int64_t endFrame = 0;
        while (endFrame <= frameCount) {
            OwnedPacket packet(av_packet_alloc());
            if (!packet) throw outOfMemory();
            if (const int read = readStreamPacket(*packet); read < 0) {
                replayEnd_ = read;
                break;
            }
            const std::int64_t frames = exactStart_->framesOf(*packet);
            if (frames < 0) {
                stopper = std::move(packet);
                break;
            }
            kept.push_back({std::move(packet), endFrame});
            endFrame += frames;
            if (kept.size() > packetsNeeded) kept.pop_front();
        }
        std::int64_t passedFrames = 0;
        if (kept.size() == packetsNeeded) {
            passedFrames = endFrame > frameCount ? frameCount : kept.back().startFrame;
            if (!openCodec()) throw outOfMemory();
            // The fresh codec's frames carry the place in the output that a
            // decode from the start gives them, whatever the demuxer stamped.
            const std::int64_t stampOfHere = nextStartFrame_.value_or(0);
            for (Read& read : kept)
                read.packet->pts = read.packet->dts = stampOfHere + read.startFrame;
            dropBeforeStamp_ = stampOfHere + passedFrames;
            nextStartFrame_ = dropBeforeStamp_;
        }
        for (Read& read : kept) replay_.push_back(std::move(read.packet));
        if (stopper) replay_.push_back(std::move(stopper));
        return passedFrames;
    }

    // The stream's next packet from the demuxer, or its end (a negative code).
    int readStreamPacket(AVPacket& packet) {
        for (;;) {
            const int read = av_read_frame(format_.get(), &packet);
            source_.raiseFailure();
            if (read == AVERROR(ENOMEM)) throw outOfMemory();
            if (read < 0 || packet.stream_index == streamIndex_) return read;
            av_packet_unref(&packet);
        }
    }

    // The next packet for the codec: those read ahead first.
    int nextPacket(AVPacket& packet) {
        if (!replay_.empty()) {
            av_packet_move_ref(&packet, replay_.front().get());
            replay_.pop_front();
            return 0;
        }
        if (replayEnd_) return *replayEnd_;
        const int read = readStreamPacket(packet);
        if (read >= 0 && exactStart_) exactStart_->follow(packet);
        return read;
    }

    // The gapless information of the container that FFmpeg leaves unapplied.
    void trimAsPlayersDo(const AVInputFormat& inputFormat, const AVStream& stream) {
        const std::string_view name = inputFormat.name;
        const AVDictionaryEntry* smpb = av_dict_get(format_->metadata, "iTunSMPB", nullptr, 0);
        const auto itunes = smpb ? itunesGapless(smpb->value) : std::nullopt;
        if (itunes && !containerTrims_) {
            trim(itunes->delayFrames, itunes->lengthFrames);
        } else if (name == "mpc" || name == "mpc8") {
            // libmpcdec drops its synthesis filter's delay, which FFmpeg
            // keeps; SV8 also gives its length and the silence in front.
            const auto sv8 = name == "mpc8" ? musepackGapless(*source_.file) : std::nullopt;
            trim(kMusepackDelayFrames + (sv8 ? sv8->silenceFrames : 0),
                 sv8 ? sv8->lengthFrames : -1);
        } else if (name == "ogg" && stream.codecpar->codec_id == AV_CODEC_ID_SPEEX) {
            // FFmpeg keeps the look-ahead that speexdec drops and decodes on
            // to the end of the last packet.
            if (const auto speex = speexGapless(*source_.file)) {
                trim(speex->skipFrames, speex->lengthFrames);
            }
        } else if (isMp4Family(inputFormat) && stream.duration > 0) {
            // FFmpeg applies an edit list's start but decodes on past its
            // end, through the encoder's padding: the edit's length is the
            // audio's.
            framesLeft_ = totalFrames_;
        }
    }

    // Drops skipFrames at the start and ends after lengthFrames (-1: at the end).
    void trim(std::int64_t skipFrames, std::int64_t lengthFrames) {
        skipFrames_ = skipFrames;
        framesLeft_ = lengthFrames;
        if (lengthFrames >= 0) totalFrames_ = lengthFrames;
    }

    // The frames the stream declares, where it does.
    std::int64_t lengthFrames(const AVStream& stream) const {
        if (stream.duration > 0) {
            return av_rescale_q(stream.duration, stream.time_base, AVRational{1, sampleRateHz_});
        }
        if (format_->duration > 0) {
            return av_rescale_q(format_->duration, AVRational{1, AV_TIME_BASE},
                                AVRational{1, sampleRateHz_});
        }
        return -1;
    }

    // The next decoded frame into frame_; false at the end of the stream.
    bool receiveFrame() {
        for (;;) {
            if (ended_) return false;
            const int received = avcodec_receive_frame(codec_.get(), frame_.get());
            if (received >= 0) return true;
            if (received == AVERROR_EOF) {
                ended_ = true;
                if (endedShortOfItsLength()) skipped_.note(producedFrames_);
                return false;
            }
            if (received == AVERROR(EAGAIN)) {
                sendPacket();
            } else if (received == AVERROR(ENOMEM)) {
                throw outOfMemory();
            } else {
                noteUndecodable();  // the decoder drops what it cannot read, as players do
            }
        }
    }

    // Whether an Ogg stream ended before the length its last page declares.
    // That page is the last whole one in the file, so a file cut short
    // declares what it holds: a shortfall means pages the demuxer could not
    // read, which it passes over without a word, also at the end.
    bool endedShortOfItsLength() const {
        const std::int64_t toleranceFrames = sampleRateHz_ / 10;
        return std::string_view(format_->iformat->name) == "ogg" && totalFrames_ >= 0 &&
               producedFrames_ + toleranceFrames < totalFrames_;
    }

    // Gives the decoder the stream's next packet, or the end of the stream.
    void sendPacket() {
        for (;;) {
            const int read = nextPacket(*packet_);
            if (read < 0) {
                // A file that simply stops, as a cut-short download does, ends
                // where it stops. A demuxer that gives up inside the file
                // leaves the rest of it undecodable: the stream ends there, as
                // it does for FFmpeg's own tools, the rest skipped.
                if (read != AVERROR_EOF && !io_->eof_reached) skipped_.note(producedFrames_);
                avcodec_send_packet(codec_.get(), nullptr);
                return;
            }
            if (!sawPacket_) {
                sawPacket_ = true;
                std::size_t sideBytes = 0;
                const std::uint8_t* skip =
                    av_packet_get_side_data(packet_.get(), AV_PKT_DATA_SKIP_SAMPLES, &sideBytes);
                containerTrims_ = skip && sideBytes >= 4 && AV_RL32(skip) > 0;
            }
            lastPacketEndsTheFile_ =
                packet_->pos >= 0 && packet_->pos + packet_->size >= source_.file->sizeBytes();
            lastPacketOneFrame_ = !exactStart_ || exactStart_->decodesToOneFrame(*packet_);
            const int sent = avcodec_send_packet(codec_.get(), packet_.get());
            av_packet_unref(packet_.get());
            if (sent >= 0) return;
            if (sent == AVERROR(ENOMEM)) throw outOfMemory();
            noteUndecodable();  // a packet the decoder refuses is skipped, as players do
        }
    }

    // A packet that does not decode is damage, unless the end of the file
    // cut it short: the last packet of a file that merely stops is dropped
    // as FFmpeg's own tools drop it, without a word.
    void noteUndecodable() {
        if (!lastPacketEndsTheFile_) skipped_.note(producedFrames_);
    }

    // Audio missing before this frame, where the timestamps jump ahead: what
    // a demuxer leaves out when it finds its way again past damage (Ogg's
    // does so by itself, skipping the pages it cannot read).
    void noteGapBefore(const AVFrame& frame) {
        const std::int64_t timestamp = frame.best_effort_timestamp;
        if (timestamp == AV_NOPTS_VALUE || !framesHaveTheirPacketsTimes_) {
            nextStartFrame_.reset();
            return;
        }
        const std::int64_t startFrame =
            av_rescale_q(timestamp, codec_->pkt_timebase, AVRational{1, sampleRateHz_});
        // Timestamps in milliseconds, as some containers keep them, are
        // rounded: only a jump past what rounding explains is a gap.
        const std::int64_t toleranceFrames = std::max(sampleRateHz_ / 100, 1);
        if (nextStartFrame_ && startFrame > *nextStartFrame_ + toleranceFrames) {
            skipped_.note(producedFrames_);
        }
        nextStartFrame_ = startFrame + frame.nb_samples;
    }

    // frame_ as 16-bit frames of the output's channel count, in pending_,
    // less what gapless information trims.
    void convertFrame() {
        const AVFrame& frame = *frame_;
        if (frame.sample_rate > 0 && frame.sample_rate != sampleRateHz_) {
            // Audio at another rate than the stream's is none it can deliver.
            skipped_.note(producedFrames_);
            pending_.refill().clear();
            return;
        }
        auto frameCount = static_cast<std::int64_t>(frame.nb_samples);
        const std::int64_t passedFrames = framesBeforeTheStart(frame);
        if (passedFrames >= frameCount) {
            pending_.refill().clear();
            return;
        }
        noteGapBefore(frame);
        const std::int64_t trimmedFrames = std::min(skipFrames_, frameCount - passedFrames);
        skipFrames_ -= trimmedFrames;
        const std::int64_t firstFrame = passedFrames + trimmedFrames;
        if (framesLeft_ >= 0) frameCount = std::min(frameCount, firstFrame + framesLeft_);
        const std::int64_t keptFrames = std::max<std::int64_t>(frameCount - firstFrame, 0);
        if (framesLeft_ >= 0) framesLeft_ -= keptFrames;
        interleavedSamples(frame, firstFrame, keptFrames, wide_);
        producedFrames_ += keptFrames;
        fitChannels(frame.ch_layout, static_cast<std::size_t>(keptFrames));
    }

    // How much of a frame a fresh start passes over: the frames of the
    // packets it decoded first, and the start of the one it begins in.
    std::int64_t framesBeforeTheStart(const AVFrame& frame) {
        if (!dropBeforeStamp_) return 0;
        const std::int64_t stamp = frame.best_effort_timestamp;
        const std::int64_t passedFrames =
            stamp == AV_NOPTS_VALUE ? 0 : std::max<std::int64_t>(*dropBeforeStamp_ - stamp, 0);
        if (passedFrames < frame.nb_samples) dropBeforeStamp_.reset();
        return passedFrames;
    }

    // wide_ in the output's channel count, into pending_. Streams whose
    // channel count changes on the way (AAC can) keep the first one.
    void fitChannels(const AVChannelLayout& layout, std::size_t frameCount) {
        const int channels = layout.nb_channels;
        std::vector<std::int16_t>* stereo = &wide_;
        if (channels > kMaxOutputChannels) {
            if (!downmix_ || downmixChannels_ != channels) {
                downmix_.emplace(channels, speakerSidesOf(layout));
                downmixChannels_ = channels;
            }
            folded_.resize(frameCount * 2);
            downmix_->fold(wide_.data(), frameCount, folded_.data());
            stereo = &folded_;
        }
        std::vector<std::int16_t>& out = pending_.refill();
        const int stereoChannels = std::min(channels, kMaxOutputChannels);
        if (stereoChannels == channels_) {
            out.swap(*stereo);
            return;
        }
        out.resize(frameCount * static_cast<std::size_t>(channels_));
        for (std::size_t f = 0; f < frameCount; ++f) {
            if (channels_ == 1) {
                out[f] = static_cast<std::int16_t>(((*stereo)[2 * f] + (*stereo)[2 * f + 1]) / 2);
            } else {
                out[2 * f] = out[2 * f + 1] = (*stereo)[f];
            }
        }
    }

    RuntimeFailure notAudio(const QString& reason) const {
        return RuntimeFailure(FailureReport::Kind::UnreadableInput, errnum::kInvalidFileFormat,
                              reason, source_.file->path());
    }

    static RuntimeFailure outOfMemory() {
        return RuntimeFailure(errnum::kOutOfMemory, QStringLiteral("Out of memory"));
    }

    FfmpegSource source_;
    // Destroyed from the bottom up: the codec and the container before the
    // reading they use.
    std::unique_ptr<AVIOContext, IoContextDeleter> io_;
    std::unique_ptr<AVFormatContext, FormatContextDeleter> format_;
    std::unique_ptr<AVCodecContext, CodecContextDeleter> codec_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
    int streamIndex_ = -1;
    int sampleRateHz_ = 0;
    int channels_ = 0;
    int originalBits_ = 0;
    std::int64_t totalFrames_ = -1;
    bool sawPacket_ = false;
    bool containerTrims_ = false;
    std::int64_t skipFrames_ = 0;
    std::int64_t framesLeft_ = -1;  // -1: no limit
    bool ended_ = false;
    bool lastPacketEndsTheFile_ = false;
    // Whether the codec has made all it will of the last packet it was given
    // once it has delivered one frame of it.
    bool lastPacketOneFrame_ = true;
    bool framesHaveTheirPacketsTimes_ = true;
    SkippedDamage skipped_;
    std::int64_t producedFrames_ = 0;             // of the output, so far
    std::optional<std::int64_t> nextStartFrame_;  // where the next frame should begin
    std::unique_ptr<ExactStart> exactStart_;
    // Packets read ahead while looking for a start, and the end after them.
    std::deque<OwnedPacket> replay_;
    std::optional<int> replayEnd_;
    // Frames before this stamp were passed over by a fresh start.
    std::optional<std::int64_t> dropBeforeStamp_;
    std::optional<StereoDownmix> downmix_;
    int downmixChannels_ = 0;
    std::vector<std::int16_t> wide_;
    std::vector<std::int16_t> folded_;
    PendingFrames pending_;
};

// The module's one entry, as the table hands it to the program.
Decoder* openInModule(OpenFile& file) {
    // FFmpeg would otherwise write its complaints about damaged files to the
    // terminal; the program says what went wrong itself.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto decoder = std::make_unique<FfmpegDecoder>(file);
    if (!decoder->open()) return nullptr;
    return decoder.release();
}

}  // namespace
}  // namespace duetwave::decoding

extern "C" __attribute__((visibility("default"))) const duetwave::decoding::FfmpegModule*
duetwave_ffmpeg_module() {
    using namespace duetwave::decoding;
    static constexpr FfmpegModule kModule{kFfmpegModuleInterface, DUETWAVE_VERSION, openInModule};
    return &kModule;
}
