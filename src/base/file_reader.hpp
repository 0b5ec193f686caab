#pragma once
// Reading files through the system's own calls, with its errors as values.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "base/io_error.hpp"

namespace tolva {

// An open file descriptor, closed when the last owner goes. Move-only.
class File {
 public:
  // Takes ownership of `fd` (an open descriptor).
  explicit File(int fd) noexcept : fd_(fd) {}
  ~File();
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, no_fd)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The descriptor, for calls that read it; it stays owned by this File.
  [[nodiscard]] int fd() const noexcept { return fd_; }

 private:
  static constexpr int no_fd = -1;
  int fd_;
};

// Opens `path` for reading (close-on-exec); an interrupted open is retried. A directory opens
// too: it fails on reading.
[[nodiscard]] std::expected<File, IoError> open_read_only(const std::filesystem::path& path);

// Everything from the current position to the end; interrupted reads are retried.
[[nodiscard]] std::expected<std::string, IoError> read_all(const File& file);

// The same for an input that may never end (/dev/zero, a pipe that keeps writing): at most
// `limit` bytes are read and kept. An input longer than that is the error
//   Custom { kind: FileTooLarge, error: "file is larger than the limit of {limit}" }
// with the limit as "4 MiB" (whole mebibytes) or "{n} bytes".
[[nodiscard]] std::expected<std::string, IoError> read_at_most(const File& file, std::size_t limit);

}  // namespace tolva
