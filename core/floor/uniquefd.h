// An owned file descriptor, closed when its owner goes away. On Windows it is
// one of the C runtime's, over a handle (MinGW's unistd.h has close()).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace duetwave {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }

    // Closes quietly; for paths where a failure has already been raised.
    void reset() { static_cast<void>(close()); }

    // Closes and returns 0, or the errno of a failed close. The descriptor is
    // released either way (retrying close() after EINTR is unsafe on Linux).
    int close() {
        if (fd_ < 0) return 0;
        const int result = ::close(std::exchange(fd_, -1));
        return result == 0 ? 0 : errno;
    }

  private:
    int fd_ = -1;
};

}  // namespace duetwave
