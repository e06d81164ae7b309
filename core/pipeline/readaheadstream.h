// A stream read on a thread of its own, a few blocks ahead of its reader, so
// that the stage making the samples and the one using them run side by side.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/pipeline/pcmstream.h"

namespace duetwave {

class ReadAheadStream final : public PcmStream {
  public:
    // Starts reading source at once, at most `blocks` blocks of blockFrames
    // ahead. The source is read only by that thread from then on, until this
    // stream is gone; its format and length are taken now.
    ReadAheadStream(PcmStream& source, std::size_t blockFrames, std::size_t blocks);
    // Stops the reading and waits for its thread, which ends with the block
    // it is reading.
    ~ReadAheadStream() override;
    ReadAheadStream(const ReadAheadStream&) = delete;
    ReadAheadStream& operator=(const ReadAheadStream&) = delete;

    PcmFormat format() const override { return format_; }
    std::int64_t totalFrames() const override { return totalFrames_; }
    // What the source gave, in order; its failure is thrown here once what
    // it read before failing has been read.
    std::size_t read(std::int16_t* interleaved, std::size_t maxFrames) override;

  private:
    void readAhead();

    PcmStream& source_;
    const PcmFormat format_;
    const std::int64_t totalFrames_;
    const std::size_t blockFrames_;
    const std::size_t blocks_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<std::int16_t>> ready_;  // guarded by mutex_
    bool ended_ = false;                           // guarded by mutex_
    std::exception_ptr failure_;                   // guarded by mutex_
    bool stopping_ = false;                        // guarded by mutex_

    std::vector<std::int16_t> current_;  // the block being read, the reader's own
    std::size_t currentAt_ = 0;
    std::thread thread_;  // last: started once all above is there
};

}  // namespace duetwave
