/*
 * Closes an owned descriptor and signals through an eventfd counter.
 */
#include "base/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tolva {

void UniqueFd::reset() {
  // The member becomes -1 before the close, so a second reset does nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool ring(const UniqueFd& bell) {
  const std::uint64_t one = 1;
  for (;;) {
    if (::write(bell.get(), &one, sizeof one) == static_cast<ssize_t>(sizeof one)) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace tolva
