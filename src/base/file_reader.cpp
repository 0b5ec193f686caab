#include "base/file_reader.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tolva {

File::~File() {
  // Not retried on EINTR: on Linux the descriptor is released even then, and a retry could
  // close one that another thread has opened meanwhile.
  if (fd_ != no_fd) ::close(fd_);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    File old(std::exchange(fd_, std::exchange(other.fd_, no_fd)));
  }
  return *this;
}

std::expected<File, IoError> open_read_only(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  return File(fd);
}

std::expected<std::string, IoError> read_all(const File& file) {
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(file.fd(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (count == 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

std::expected<std::string, IoError> read_at_most(const File& file, std::size_t limit) {
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    // One byte beyond the limit tells a file of exactly `limit` bytes from a longer one.
    const std::size_t wanted = std::min(sizeof buffer, limit + 1 - content.size());
    const ssize_t count = ::read(file.fd(), buffer, wanted);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (count == 0) return content;
    if (content.size() + static_cast<std::size_t>(count) > limit) {
      constexpr std::size_t kMiB = 1024 * 1024;
      const std::string shown = limit % kMiB == 0 && limit > 0 ? fmt::format("{} MiB", limit / kMiB)
                                                               : fmt::format("{} bytes", limit);
      return std::unexpected(
          IoError(IoError::Custom{"FileTooLarge", "file is larger than the limit of " + shown}));
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace tolva
