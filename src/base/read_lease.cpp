#include "base/read_lease.hpp"

#include <fcntl.h>

#include <cerrno>
#include <csignal>

namespace tolva {

ReadLease ReadLease::take(const File& file) {
  // The signal is chosen before the lease exists: the kernel sends it to the lease's holder as
  // soon as a writer knocks.
  if (::fcntl(file.fd(), F_SETSIG, SIGURG) != 0) return {-1, State::Unavailable};
  if (::fcntl(file.fd(), F_SETLEASE, F_RDLCK) == 0) return {file.fd(), State::Held};
  return {-1, errno == EAGAIN ? State::OpenForWriting : State::Unavailable};
}

ReadLease::~ReadLease() {
  if (state_ == State::Held) (void)::fcntl(fd_, F_SETLEASE, F_UNLCK);
}

}  // namespace tolva
