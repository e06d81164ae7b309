// MPEG audio through libmpg123, gapless, so that neither the encoder's delay
// nor its padding reaches the output.
#include <mpg123.h>

#include <QString>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "core/decoders/decoder.h"
#include "core/decoders/mpegcheckword.h"
#include "core/decoders/mpeginfoframe.h"
#include "core/decoders/mpegprobe.h"
#include "core/decoders/mpegstart.h"
#include "core/decoders/mpegwave.h"
#include "core/decoders/parkedfailure.h"
#include "core/decoders/pendingframes.h"
#include "core/files/wavelayout.h"

namespace duetwave::decoding {
namespace {

// libmpg123 reads through these, so that it sees the file from the first
// confirmed frame to the end of the audio, never the junk, tags or container
// around it. A failed read is kept, to be raised once libmpg123 has returned,
// rather than passed off to it as the end of the stream.
struct MpegSource : ParkedFailure {
    OpenFile* file = nullptr;
    std::int64_t startBytes = 0;
    std::int64_t lengthBytes = 0;
    // A read that begins in the audio may go on to here: a last frame cut
    // short and then tagged takes its end from the tag, as players read it.
    std::int64_t readableBytes = 0;
    std::int64_t positionBytes = 0;
    // libmpg123 asks for each header and each frame on its own: they come
    // from a larger read of what follows, at aheadAtBytes (-1: none).
    std::vector<std::uint8_t> ahead;
    std::int64_t aheadAtBytes = -1;
    // Bytes handed over in place of the file's, at offsets in the file.
    std::vector<MpegBytePatch> patches;

    // Hands over the bytes at the position, reading on where they are not
    // in what was read ahead.
    std::size_t readOn(std::uint8_t* into, std::size_t count, std::int64_t endBytes) {
        if (count == 0) return 0;
        const std::int64_t at = positionBytes;
        const auto countBytes = static_cast<std::int64_t>(count);
        if (aheadAtBytes < 0 || at < aheadAtBytes ||
            at + countBytes > aheadAtBytes + std::ssize(ahead)) {
            const std::int64_t wanted =
                std::max(countBytes, std::min<std::int64_t>(kMpegReadAheadBytes, endBytes - at));
            ahead.resize(static_cast<std::size_t>(wanted));
            aheadAtBytes = -1;
            ahead.resize(static_cast<std::size_t>(file->readAt(startBytes + at, ahead)));
            aheadAtBytes = at;
            patchAhead();
        }
        const auto from = static_cast<std::size_t>(at - aheadAtBytes);
        const std::size_t got = std::min(count, ahead.size() - from);
        std::memcpy(into, ahead.data() + from, got);
        positionBytes += static_cast<std::int64_t>(got);
        return got;
    }

    void patchAhead() {
        const std::int64_t aheadBytes = startBytes + aheadAtBytes;
        const std::int64_t aheadEndBytes = aheadBytes + std::ssize(ahead);
        for (const MpegBytePatch& patch : patches) {
            const std::int64_t from = std::max(patch.offsetBytes, aheadBytes);
            const std::int64_t to =
                std::min(patch.offsetBytes + std::ssize(patch.bytes), aheadEndBytes);
            if (from >= to) continue;
            std::memcpy(ahead.data() + (from - aheadBytes),
                        patch.bytes.data() + (from - patch.offsetBytes),
                        static_cast<std::size_t>(to - from));
        }
    }
};

mpg123_ssize_t readSource(void* handle, void* into, size_t wantedBytes) {
    auto* source = static_cast<MpegSource*>(handle);
    const std::int64_t endBytes =
        source->positionBytes < source->lengthBytes ? source->readableBytes : source->lengthBytes;
    const std::int64_t leftBytes = std::max<std::int64_t>(0, endBytes - source->positionBytes);
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(leftBytes, static_cast<std::int64_t>(wantedBytes)));
    try {
        return static_cast<mpg123_ssize_t>(
            source->readOn(static_cast<std::uint8_t*>(into), count, endBytes));
    } catch (...) {
        source->park();
        return -1;
    }
}

off_t seekSource(void* handle, off_t offset, int whence) {
    auto* source = static_cast<MpegSource*>(handle);
    std::int64_t target = offset;
    if (whence == SEEK_CUR) target += source->positionBytes;
    if (whence == SEEK_END) target += source->lengthBytes;
    if (target < 0) return -1;
    source->positionBytes = target;
    return static_cast<off_t>(target);
}

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};
using HandlePtr = std::unique_ptr<mpg123_handle, HandleDeleter>;

// Gives up on a stream that keeps returning nothing without ending.
constexpr int kMaxEmptyReads = 1000;
// The delay of libmpg123's synthesis, as of every decoder that LAME's
// encoder delay is reckoned with.
constexpr std::int64_t kDecoderDelaySamples = 529;
// A start this few frames ahead is reached as soon by decoding on.
constexpr std::int64_t kFramesWorthStartingOver = 16;

// Which of the decoded samples are audio, by the info frame. Counted over
// every sample the frames after the info frame decode to: the encoder's delay
// and the decoder's are trimmed at the start whenever a LAME tag gives them,
// also where its frame count disagrees with the file (a cut-short download),
// as players do; the padding at the end is dropped where the tagged frames
// end, and a stream that goes on past them (files joined) goes on playing.
struct GaplessTrim {
    std::int64_t beginSamples = 0;
    std::int64_t paddingBeginSamples = -1;  // -1: no padding to drop
    std::int64_t paddingEndSamples = -1;

    static GaplessTrim of(const MpegInfoFrame* info, int samplesPerFrame) {
        GaplessTrim trim;
        if (!info || info->encoderDelaySamples < 0) return trim;
        trim.beginSamples = info->encoderDelaySamples + kDecoderDelaySamples;
        if (info->frameCount > 0 && info->encoderPaddingSamples >= 0) {
            trim.paddingEndSamples = info->frameCount * samplesPerFrame;
            trim.paddingBeginSamples =
                trim.paddingEndSamples - info->encoderPaddingSamples + kDecoderDelaySamples;
        }
        return trim;
    }

    // The samples kept of [from, to), as runs of [first, last): the one
    // before the padding and the one after it, either of them empty.
    std::array<std::pair<std::int64_t, std::int64_t>, 2> keptRuns(std::int64_t from,
                                                                  std::int64_t to) const {
        const std::int64_t first = std::max(from, beginSamples);
        if (paddingEndSamples <= paddingBeginSamples) return {{{first, to}, {to, to}}};
        return {
            {{first, std::min(to, paddingBeginSamples)}, {std::max(first, paddingEndSamples), to}}};
    }

    // How many of the first sampleCount samples are kept.
    std::int64_t keptOf(std::int64_t sampleCount) const {
        const std::int64_t afterBegin = std::max<std::int64_t>(0, sampleCount - beginSamples);
        const std::int64_t paddingFrom = std::max(paddingBeginSamples, beginSamples);
        const std::int64_t paddingTo = std::min(paddingEndSamples, sampleCount);
        return afterBegin - std::max<std::int64_t>(0, paddingTo - paddingFrom);
    }
};

int samplesPerFrame(const MpegFrameHeader& header) {
    if (header.layer == 1) return 384;
    if (header.layer == 3 && header.version != 1) return 576;
    return 1152;
}

class MpegDecoder final : public Decoder {
  public:
    // audioStartBytes is where the frames after any info frame begin.
    MpegDecoder(OpenFile& file, std::int64_t audioStartBytes, std::int64_t audioBytes,
                std::int64_t readableBytes, const MpegFrameHeader& firstFrame,
                std::optional<MpegInfoFrame> info, std::int64_t infoFrameBytes)
        : source_{{}, &file, audioStartBytes, audioBytes, readableBytes, 0, {}, -1, {}},
          audioStartBytes_(audioStartBytes),
          audioBytes_(audioBytes),
          firstFrame_(firstFrame),
          samplesPerFrame_(samplesPerFrame(firstFrame)),
          info_(info),
          infoFrameBytes_(infoFrameBytes),
          trim_(GaplessTrim::of(info ? &*info : nullptr, samplesPerFrame_)) {}

    bool open() {
        if (!openHandle()) return false;
        pending_.setChannels(channels_);
        return measureLength();
    }

    int sampleRateHz() const override { return sampleRateHz_; }
    int channels() const override { return channels_; }
    int originalBitsPerSample() const override { return 0; }
    std::uint32_t channelType() const override { return kChannelTypeMpeg; }
    std::int64_t totalFrames() const override { return totalFrames_; }
    SkippedDamage skippedDamage() const override { return skipped_; }

    std::size_t readFrames(std::int16_t* interleaved, std::size_t maxFrames) override {
        return pending_.read(interleaved, maxFrames, [this] { return decodeFrame(); });
    }

    // A fresh decoder starts at a frame whose samples are numbered as in the
    // decode from the start.
    std::int64_t startFurtherOn(std::int64_t frameCount) override {
        const std::int64_t positionFrames = keptFrames_ - pending_.framesLeft();
        if (!startOverBefore(positionFrames + frameCount)) return 0;
        return keptFrames_ - positionFrames;
    }

  private:
    // A handle reading source_ from its start, its format that of the stream.
    bool openHandle() {
        mpg123_init();  // a no-op in current versions, needed by older ones
        int error = MPG123_OK;
        handle_.reset(mpg123_new(nullptr, &error));
        if (!handle_) return false;
        mpg123_handle* mh = handle_.get();
        // Resyncing without limit carries decoding past damage of any length;
        // the probe has already made sure that this is MPEG audio at all. The
        // info frame is cut off before libmpg123 sees the stream: the trimming
        // is done here, so that it does not depend on the tag agreeing with
        // the file.
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.);
        mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0.);
        // The probe has confirmed the first frame already. Looking ahead for a
        // second one would refuse a file of a single frame; only free-format
        // streams need it, to learn their frame length.
        if (!firstFrame_.freeFormat) mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_NO_READAHEAD, 0.);
        mpg123_format_none(mh);
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        for (size_t i = 0; i < rateCount; ++i) {
            mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        }
        if (mpg123_replace_reader_handle(mh, readSource, seekSource, nullptr) != MPG123_OK) {
            return false;
        }
        const int opened = mpg123_open_handle(mh, &source_);
        source_.raiseFailure();
        if (opened != MPG123_OK) return false;
        long rateHz = 0;
        int channelCount = 0;
        int encoding = 0;
        const int formatFound = mpg123_getformat(mh, &rateHz, &channelCount, &encoding);
        source_.raiseFailure();
        if (formatFound != MPG123_OK || encoding != MPG123_ENC_SIGNED_16 || channelCount < 1 ||
            channelCount > kMaxOutputChannels) {
            return false;
        }
        if (sampleRateHz_ != 0 && (rateHz != sampleRateHz_ || channelCount != channels_)) {
            return false;
        }
        sampleRateHz_ = static_cast<int>(rateHz);
        channels_ = channelCount;
        // Later frames that switch between mono and stereo are converted to
        // this channel count by libmpg123 rather than changing the format.
        mpg123_format_none(mh);
        mpg123_format(mh, rateHz, channelCount == 1 ? MPG123_MONO : MPG123_STEREO,
                      MPG123_ENC_SIGNED_16);
        return true;
    }

    // Starts a fresh decoder at the latest frame from which the output frame
    // targetFrame on is exact, when that is proven and worth it; false where
    // decoding goes on from here.
    bool startOverBefore(std::int64_t targetFrame) {
        // The padding dropped at the end makes the numbering two-sided.
        const std::int64_t targetSample = trim_.beginSamples + targetFrame;
        if (trim_.paddingBeginSamples >= 0 && targetSample >= trim_.paddingBeginSamples) {
            return false;
        }
        const std::int64_t decodedFrame = decodedSamples_ / samplesPerFrame_;
        const std::int64_t wantedFrame = targetSample / samplesPerFrame_;
        if (wantedFrame - decodedFrame < kFramesWorthStartingOver) return false;
        auto start =
            exactMpegStart(readWithin(readerOf(*source_.file), audioStartBytes_, audioBytes_),
                           audioBytes_, firstFrame_, wantedFrame);
        if (!start || start->frameIndex <= decodedFrame) return false;
        const std::int64_t shiftBytes = audioStartBytes_ + start->offsetBytes - source_.startBytes;
        handle_.reset();
        source_.startBytes += shiftBytes;
        source_.lengthBytes -= shiftBytes;
        source_.readableBytes -= shiftBytes;
        source_.positionBytes = 0;
        source_.aheadAtBytes = -1;
        source_.patches = std::move(start->silencedHeads);
        for (MpegBytePatch& patch : source_.patches) patch.offsetBytes += audioStartBytes_;
        if (!openHandle()) {
            // The frames were there a moment ago: the file changed under us.
            stopped_ = true;
            skipped_.note(keptFrames_);
            return false;
        }
        decodedSamples_ = start->frameIndex * samplesPerFrame_;
        keptFrames_ = trim_.keptOf(decodedSamples_);
        pending_.refill().clear();
        nextFrameBytes_ = -1;
        return true;
    }

    // An info frame that agrees with the file gives the exact length at once.
    // Otherwise libmpg123 guesses it from the bitrate; counting the frames
    // makes it exact but reads the whole file (a quarter of a second for an
    // hour), which is worth it only where the guess comes near what a WAV
    // file can hold, so that a file is refused as too long on its exact
    // length.
    bool measureLength() {
        if (info_ && info_->frameCount > 0 &&
            (info_->byteCount < 0 || std::abs(info_->byteCount - infoFrameBytes_ -
                                              source_.lengthBytes) <= kMaxMpegFrameBytes)) {
            totalFrames_ = trim_.keptOf(info_->frameCount * samplesPerFrame_);
            return true;
        }
        long accurate = 0;
        const bool exact =
            mpg123_getstate(handle_.get(), MPG123_ACCURATE, &accurate, nullptr) == MPG123_OK &&
            accurate != 0;
        off_t lengthFrames = mpg123_length(handle_.get());
        const std::int64_t guessedBytes = static_cast<std::int64_t>(lengthFrames) * channels_ * 2;
        if (!exact && (lengthFrames < 0 || guessedBytes >= kMaxWaveDataBytes / 4 * 3)) {
            const int scanned = mpg123_scan(handle_.get());
            source_.raiseFailure();
            if (scanned != MPG123_OK) return false;
            lengthFrames = mpg123_length(handle_.get());
        }
        totalFrames_ =
            lengthFrames < 0 ? -1 : trim_.keptOf(static_cast<std::int64_t>(lengthFrames));
        return true;
    }

    // Decodes the next frame into pending_, less what the trim drops; false
    // at the end of the stream. Where libmpg123 cannot go on, the stream ends
    // there, the rest of it skipped.
    bool decodeFrame() {
        if (stopped_) return false;
        for (int attempt = 0; attempt < kMaxEmptyReads; ++attempt) {
            off_t frameNumber = 0;
            unsigned char* audio = nullptr;
            size_t audioBytes = 0;
            const int result =
                mpg123_decode_frame(handle_.get(), &frameNumber, &audio, &audioBytes);
            source_.raiseFailure();
            if (result == MPG123_DONE || lastFrameCutShort(result)) return false;
            if (result == MPG123_NEW_FORMAT && formatUnchanged()) continue;
            if (result != MPG123_OK) {
                if (mpg123_errcode(handle_.get()) == MPG123_OUT_OF_MEM) {
                    throw RuntimeFailure(errnum::kOutOfMemory, QStringLiteral("Out of memory"));
                }
                break;
            }
            const bool intact = checkTheFrame();
            if (audioBytes == 0) continue;
            if (!intact) {
                skipFrame(audioBytes);
                attempt = 0;
                continue;
            }
            if (keep(audio, audioBytes)) return true;
            attempt = 0;  // a frame the trim dropped whole is progress too
        }
        stopped_ = true;
        skipped_.note(keptFrames_);
        return false;
    }

    // A last frame that reads on into the tags and still ends past the end
    // of the file leaves libmpg123 with a short read, not the end of the
    // stream; it is dropped as the last frame of any file cut short is.
    bool lastFrameCutShort(int result) const {
        return result == MPG123_ERR && mpg123_errcode(handle_.get()) == MPG123_ERR_READER &&
               source_.positionBytes >= source_.lengthBytes;
    }

    // Notes whether decoding skipped bytes between the last frame and this
    // one; whether this one's check word holds, where it carries one.
    bool checkTheFrame() {
        const off_t positionBytes = mpg123_framepos(handle_.get());
        mpg123_frameinfo frame{};
        if (positionBytes < 0 || mpg123_info(handle_.get(), &frame) != MPG123_OK) return true;
        if (nextFrameBytes_ >= 0 && positionBytes > nextFrameBytes_) skipped_.note(keptFrames_);
        nextFrameBytes_ = static_cast<std::int64_t>(positionBytes) + 4 + frame.framesize;
        return (frame.flags & MPG123_CRC) == 0 || checkWordHolds(positionBytes);
    }

    bool checkWordHolds(std::int64_t positionBytes) {
        std::array<std::uint8_t, kMaxHeadBytes> bytes{};
        const auto wantedBytes = static_cast<std::size_t>(
            std::clamp<std::int64_t>(source_.readableBytes - positionBytes, 0, kMaxHeadBytes));
        const std::int64_t got =
            source_.file->readAt(source_.startBytes + positionBytes, {bytes.data(), wantedBytes});
        return mpegCheckWordHolds({bytes.data(), static_cast<std::size_t>(got)});
    }

    // A frame whose check word fails is damage, its audio skipped as the
    // rest of the damage is.
    void skipFrame(std::size_t audioBytes) {
        decodedSamples_ +=
            static_cast<std::int64_t>(audioBytes / (static_cast<std::size_t>(channels_) * 2));
        skipped_.note(keptFrames_);
    }

    bool keep(const unsigned char* audio, std::size_t audioBytes) {
        const auto channels = static_cast<std::size_t>(channels_);
        const std::size_t frameBytes = channels * sizeof(std::int16_t);
        const auto frameCount = static_cast<std::int64_t>(audioBytes / frameBytes);
        std::vector<std::int16_t>& kept = pending_.refill();
        kept.resize(static_cast<std::size_t>(frameCount) * channels);
        std::size_t keptFrames = 0;
        for (const auto& [first, last] :
             trim_.keptRuns(decodedSamples_, decodedSamples_ + frameCount)) {
            if (last <= first) continue;
            const auto runFrames = static_cast<std::size_t>(last - first);
            std::memcpy(kept.data() + keptFrames * channels,
                        audio + static_cast<std::size_t>(first - decodedSamples_) * frameBytes,
                        runFrames * frameBytes);
            keptFrames += runFrames;
        }
        decodedSamples_ += frameCount;
        kept.resize(keptFrames * channels);
        keptFrames_ += static_cast<std::int64_t>(keptFrames);
        return keptFrames > 0;
    }

    bool formatUnchanged() {
        long rateHz = 0;
        int channelCount = 0;
        int encoding = 0;
        return mpg123_getformat(handle_.get(), &rateHz, &channelCount, &encoding) == MPG123_OK &&
               rateHz == sampleRateHz_ && channelCount == channels_ &&
               encoding == MPG123_ENC_SIGNED_16;
    }

    MpegSource source_;
    std::int64_t audioStartBytes_;
    std::int64_t audioBytes_;
    MpegFrameHeader firstFrame_;
    int samplesPerFrame_;
    std::optional<MpegInfoFrame> info_;
    std::int64_t infoFrameBytes_;
    GaplessTrim trim_;
    HandlePtr handle_;
    int sampleRateHz_ = 0;
    int channels_ = 0;
    std::int64_t totalFrames_ = -1;
    std::int64_t decodedSamples_ = 0;
    std::int64_t keptFrames_ = 0;  // of the output, so far
    std::int64_t nextFrameBytes_ = -1;
    bool stopped_ = false;
    SkippedDamage skipped_;
    PendingFrames pending_;
};

// Decodes the MPEG audio that findMpegAudio confirms in the regionBytes of
// the file that begin at regionStartBytes; its last frame may read on to
// readableEndBytes. An info frame in front is read, then cut off: it holds no
// audio.
std::unique_ptr<Decoder> openMpegRegion(OpenFile& file, std::int64_t regionStartBytes,
                                        std::int64_t regionBytes, std::int64_t readableEndBytes) {
    const ReadAt read = readWithin(readerOf(file), regionStartBytes, regionBytes);
    const auto audio = findMpegAudio(read, regionBytes);
    if (!audio) return nullptr;
    std::int64_t startBytes = regionStartBytes + audio->offsetBytes;
    const std::int64_t endBytes = regionStartBytes + audio->endBytes;
    std::optional<MpegInfoFrame> info;
    std::int64_t infoFrameBytes = 0;
    const int firstFrameBytes = audio->firstFrame.frameBytes;
    if (firstFrameBytes > 0 && startBytes + firstFrameBytes <= endBytes) {
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(firstFrameBytes));
        frame.resize(static_cast<std::size_t>(file.readAt(startBytes, frame)));
        info = parseMpegInfoFrame(audio->firstFrame, frame);
        if (info) infoFrameBytes = firstFrameBytes;
    }
    startBytes += infoFrameBytes;
    auto decoder = std::make_unique<MpegDecoder>(file, startBytes, endBytes - startBytes,
                                                 readableEndBytes - startBytes, audio->firstFrame,
                                                 info, infoFrameBytes);
    if (!decoder->open()) return nullptr;
    return decoder;
}

}  // namespace

std::unique_ptr<Decoder> openMpegDecoder(OpenFile& file) {
    return openMpegRegion(file, 0, file.sizeBytes(), file.sizeBytes());
}

std::unique_ptr<Decoder> openMpegWaveDecoder(OpenFile& file) {
    const auto payload = findMpegWavePayload(readerOf(file), file.sizeBytes());
    if (!payload) return nullptr;
    // Within a WAV file the audio ends with its chunk, whatever follows.
    const std::int64_t payloadEndBytes = payload->offsetBytes + payload->lengthBytes;
    return openMpegRegion(file, payload->offsetBytes, payload->lengthBytes, payloadEndBytes);
}

}  // namespace duetwave::decoding
