#pragma once
// A file descriptor that closes itself, and the ring of an eventfd used as a bell.

#include <utility>

namespace tolva {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// Adds one to the eventfd `bell`, which wakes whoever polls it; false when the write fails
// (other than for a signal, which is retried).
[[nodiscard]] bool ring(const UniqueFd& bell);

}  // namespace tolva
