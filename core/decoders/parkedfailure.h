// A failure thrown inside a C library's callback, which must not let it
// through: parked there, and raised once the library has returned to us.
#pragma once

#include <exception>
#include <utility>

namespace duetwave::decoding {

class ParkedFailure {
  public:
    // In a catch block: keeps the exception being handled.
    void park() noexcept { failure_ = std::current_exception(); }
    bool parked() const noexcept { return static_cast<bool>(failure_); }
    // Throws the parked failure, if any, and forgets it.
    void raiseFailure() {
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    }

  private:
    std::exception_ptr failure_;
};

}  // namespace duetwave::decoding
