#pragma once
// Whether anyone holds a file open for writing, asked of the kernel: it grants a read lease only
// while no descriptor anywhere holds the file open for writing, and while the lease is held, an
// open for writing waits until it is released (one that must not wait is refused). So a file
// that a program still writes, with a pause between its pieces, is told from a finished one,
// and a read under the lease sees no writer start.
//
// A lease is taken only by the file's owner (or with CAP_LEASE), on a file system that grants
// leases; elsewhere the answer is `Unavailable` and the caller goes on without one.

#include "base/file_reader.hpp"

namespace tolva {

class ReadLease {
 public:
  enum class State {
    Held,            // no writer: reads see the file as it is until the lease goes
    OpenForWriting,  // a descriptor somewhere holds the file open for writing
    Unavailable,     // the kernel grants no lease here: nothing is known
  };

  // Takes a read lease on `file`, opened read-only; `file` must outlive the lease. A writer that
  // opens the file meanwhile rings SIGURG, which the process ignores unless it installs a
  // handler (SIGIO, the default, would end it).
  [[nodiscard]] static ReadLease take(const File& file);

  // Releases a held lease: a writer waiting for it opens the file.
  ~ReadLease();
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;

  [[nodiscard]] State state() const noexcept { return state_; }

 private:
  ReadLease(int fd, State state) noexcept : fd_(fd), state_(state) {}
  int fd_;
  State state_;
};

}  // namespace tolva
