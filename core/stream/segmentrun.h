// The encoders of a segmented mix at work: one lame for each segment, each
// fed by a thread of its own with the mix from the segment's start, and its
// MP3 read as lame writes it.
// What the frames mean for the joins is the judge's to say; this runs what
// it decides.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/encode/childprocess.h"
#include "core/files/filelayer.h"
#include "core/floor/failure.h"
#include "core/mp3/framestream.h"
#include "core/mp3/segmentjudge.h"
#include "core/mp3/titlegain.h"
#include "core/pipeline/pcmstream.h"

namespace duetwave {

// The folder the segments wait in failed them: it is full, cannot be written
// or read, or lost a file. The mix is one that one encoder can do without it.
struct SegmentFolderFault {
    int systemError = 0;
};

// What action does with a segment's file; its failure is the folder's.
template <typename Action>
auto inSegmentFolder(Action action) {
    try {
        return action();
    } catch (const RuntimeFailure& failure) {
        throw SegmentFolderFault{failure.systemError()};
    }
}

class SegmentRun {
  public:
    // Each frame of segment k's stream as it comes.
    using FrameSink = std::function<void(std::size_t segment, const mp3::FrameInfo& frame,
                                         std::span<const std::uint8_t> signature)>;

    // One segment for each source, beginning at the encoder frames of
    // starts; its MP3 goes to a file of its own in workFolder, read through
    // files. whole is read from its start to its end beside them. A fault of
    // that folder throws SegmentFolderFault, here and in every call below.
    SegmentRun(FileLayer& files, std::vector<std::unique_ptr<PcmStream>> sources,
               std::unique_ptr<PcmStream> whole, const std::vector<std::int64_t>& starts,
               const QString& workFolder, FrameSink onFrame);
    // Every encoder ended and every feeder gone, on every way out.
    ~SegmentRun();
    SegmentRun(const SegmentRun&) = delete;
    SegmentRun& operator=(const SegmentRun&) = delete;

    // Starts every encoder, then every feeder, and the reading of the whole
    // mix, whose every sample in order goes to gain where there is one. The
    // start failure of an encoder, if one would not start.
    std::optional<ShellResult> start(const QString& encoder, mp3::TitleGainAnalysis* gain,
                                     std::int64_t holdAfterStartFrames);

    // Reads what every encoder wrote since the last look and sees which have
    // ended. The result to end the mix with: an encoder of the first `kept`
    // that failed, or a stream that is no MP3 of lame's. A source's failure
    // throws.
    std::optional<ShellResult> look(std::size_t kept);
    // Whether anything was still going on at the last look: an encoder
    // running, a feeder feeding or the whole mix being read.
    bool running() const { return running_; }

    std::size_t count() const;
    mp3::SegmentState state(std::size_t segment) const;
    std::vector<mp3::SegmentState> states() const;
    const QString& mp3Path(std::size_t segment) const;
    // The sample frames handed over to all encoders together.
    std::int64_t framesHandedOver() const;
    // Grows as long as anything happens: samples read, handed over, frames
    // written, an encoder ended.
    std::int64_t workDone() const;
    // Whether a running encoder has read far more than it has written: lame
    // writes each frame as it is made, unless its writes fail.
    bool writingLags() const;
    // Whether the folder refuses what the running encoders write (which
    // lame, writing each frame at once, does not tell); throws if it does.
    void checkFolder();

    // The segment's feeder hands over past the end of its overlap.
    void release(std::size_t segment);
    // The segment's part is done, or no longer wanted: its encoder ends.
    void end(std::size_t segment);
    // Every encoder ends, and every feeder.
    void endAll();

  private:
    struct Segment;
    class WholeReader;
    // Reads what the segment's encoder wrote since the last look; false when
    // the bytes are no MP3 stream of lame's.
    bool readOn(Segment& segment);
    // Throws SegmentFolderFault where a write to the file at path fails.
    void checkWrites(const QString& path);

    FileLayer& files_;
    QString workFolder_;
    std::vector<Segment> segments_;
    std::unique_ptr<PcmStream> wholeSource_;  // until its reader takes it
    std::unique_ptr<WholeReader> whole_;
    std::vector<std::uint8_t> chunk_;
    int samplesPerFrame_ = 1;
    bool running_ = true;
};

// An encoder whose stream cannot be read as lame's: it failed, as far as the
// mix can tell.
ShellResult unreadableStream();
// An encoder that wrote nothing more, nor read, for a long while: it hangs.
ShellResult stoppedWriting();

}  // namespace duetwave
