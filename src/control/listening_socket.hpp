#pragma once
// The sampler's end of the control socket: bound in the private directory, mode 0600, removed
// again when the sampler lets go of it, unless another sampler has replaced it meanwhile.

#include <expected>
#include <filesystem>

#include "control/socket_error.hpp"
#include "control/unique_fd.hpp"

namespace tolva {

class ListeningSocket {
 public:
  // Checks (or makes) the directory and listens on its socket. A socket there that nobody
  // answers on is left from a sampler that ended without removing it, and is replaced; one that
  // answers gives InUse.
  [[nodiscard]] static std::expected<ListeningSocket, SocketError> open(
      const std::filesystem::path& directory);

  ListeningSocket(ListeningSocket&&) noexcept = default;
  ListeningSocket& operator=(ListeningSocket&&) noexcept = default;
  ~ListeningSocket();

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  ListeningSocket(UniqueFd fd, std::filesystem::path path, unsigned long inode)
      : fd_(std::move(fd)), path_(std::move(path)), inode_(inode) {}

  UniqueFd fd_;
  std::filesystem::path path_;
  unsigned long inode_ = 0;  // of the socket file we bound, so that we remove only ours
};

}  // namespace tolva
