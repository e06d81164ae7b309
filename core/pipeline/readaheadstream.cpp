/*
 * Reads a source stream on a worker thread that keeps up to blocks_ filled blocks queued, while
 * read empties them on the caller's thread. The two sides share ready_, ended_, failure_ and
 * stopping_ under mutex_. Each wakes the other through changed_ when a block is queued or taken,
 * the source ends or fails, or the stream is being destroyed.
 */
#include "core/pipeline/readaheadstream.h"

#include <algorithm>
#include <utility>

namespace duetwave {

ReadAheadStream::ReadAheadStream(PcmStream& source, std::size_t blockFrames, std::size_t blocks)
    : source_(source),
      format_(source.format()),
      totalFrames_(source.totalFrames()),
      blockFrames_(std::max<std::size_t>(blockFrames, 1)),
      blocks_(std::max<std::size_t>(blocks, 1)),
      thread_([this] { readAhead(); }) {}

ReadAheadStream::~ReadAheadStream() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ReadAheadStream::readAhead() {
    const auto channels = static_cast<std::size_t>(format_.channels);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // The worker sleeps while the queue is full and wakes when the reader takes a block or
            // the stream stops.
            changed_.wait(lock, [this] { return stopping_ || ready_.size() < blocks_; });
            if (stopping_) return;
        }
        std::vector<std::int16_t> block;
        std::size_t frames = 0;
        std::exception_ptr failure;
        try {
            block.resize(blockFrames_ * channels);
            // The source is read without the lock held, so the reader can take queued blocks in
            // the meantime.
            frames = source_.read(block.data(), blockFrames_);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            if (failure) {
                failure_ = failure;
            } else if (frames == 0) {
                ended_ = true;
            } else {
                // A short block is queued with the length actually read.
                block.resize(frames * channels);
                ready_.push_back(std::move(block));
            }
        }
        changed_.notify_all();
        // After an end or a failure the worker returns, so the destructor's join does not wait on
        // it.
        if (failure || frames == 0) return;
    }
}

std::size_t ReadAheadStream::read(std::int16_t* interleaved, std::size_t maxFrames) {
    const auto channels = static_cast<std::size_t>(format_.channels);
    std::size_t frames = 0;
    while (frames < maxFrames) {
        if (currentAt_ == current_.size()) {
            std::unique_lock lock(mutex_);
            // What was read is handed over before an end or a failure is told.
            if (ready_.empty() && frames > 0) break;
            changed_.wait(lock, [this] { return !ready_.empty() || ended_ || failure_; });
            if (ready_.empty()) {
                // A failure is thrown only once the queue is empty, so every block read before it
                // is delivered first.
                if (failure_) std::rethrow_exception(failure_);
                break;
            }
            current_ = std::move(ready_.front());
            ready_.pop_front();
            currentAt_ = 0;
            lock.unlock();
            // Taking a block frees room in the queue, which the worker may be waiting for.
            changed_.notify_all();
        }
        const std::size_t count =
            std::min(maxFrames - frames, (current_.size() - currentAt_) / channels);
        std::copy_n(current_.data() + currentAt_, count * channels,
                    interleaved + frames * channels);
        currentAt_ += count * channels;
        frames += count;
    }
    return frames;
}

}  // namespace duetwave
