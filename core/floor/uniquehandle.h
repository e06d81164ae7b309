// An owned Windows handle, closed when its owner goes away: the Windows
// sibling of UniqueFd. Both values Windows uses for no handle (null, and
// INVALID_HANDLE_VALUE from CreateFileW) count as none.
#pragma once

#include <windows.h>

#include <utility>

namespace duetwave {

class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle == nullptr ? kNone : handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, kNone);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != kNone; }
    // Gives the handle up without closing it.
    HANDLE release() { return std::exchange(handle_, kNone); }

    // Closes quietly; for paths where a failure has already been raised.
    void reset() { static_cast<void>(close()); }

    // Closes and returns 0, or GetLastError() of a failed close. The handle is
    // released either way.
    DWORD close() {
        if (handle_ == kNone) return 0;
        return ::CloseHandle(std::exchange(handle_, kNone)) ? 0 : ::GetLastError();
    }

  private:
    static inline const HANDLE kNone = INVALID_HANDLE_VALUE;
    HANDLE handle_ = kNone;
};

}  // namespace duetwave
