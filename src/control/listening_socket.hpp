#pragma once
// The sampler's end of the control socket: bound in the private directory, mode 0600, removed
// again when the sampler lets go of it, unless another sampler has replaced it meanwhile.
//
// Who holds the socket is decided by a lock: the sampler that holds an exclusive flock on
// `control.lock` in the directory owns the name `control`; a second one finds the lock taken
// and leaves the socket alone, however close together the two start. The holder binds under a
// temporary name and renames the listening socket into place, so that a client never finds the
// name bound but not yet listening. Every step works relative to the directory's descriptor.

#include <expected>
#include <filesystem>

#include "base/unique_fd.hpp"
#include "control_protocol/socket_error.hpp"
#include "control_protocol/socket_place.hpp"

namespace tolva {

class ListeningSocket {
 public:
  // Checks (or makes) the directory and listens on its socket. The lock held by another sampler,
  // or a socket there that answers, gives InUse; a socket that refuses connections is left from
  // a sampler that ended without removing it, and is replaced; anything else by that name
  // gives NotASocket and is left alone.
  [[nodiscard]] static std::expected<ListeningSocket, SocketError> open(
      const std::filesystem::path& directory);

  ListeningSocket(ListeningSocket&&) noexcept = default;
  ListeningSocket& operator=(ListeningSocket&&) noexcept = default;
  ~ListeningSocket();

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] std::filesystem::path path() const { return socket_path(directory_.path); }

 private:
  struct Identity {
    unsigned long device = 0;
    unsigned long inode = 0;
  };

  ListeningSocket(PrivateDirectory directory, UniqueFd lock, UniqueFd fd, Identity identity)
      : directory_(std::move(directory)),
        lock_(std::move(lock)),
        fd_(std::move(fd)),
        identity_(identity) {}

  PrivateDirectory directory_;
  UniqueFd lock_;  // released (by closing) after the socket's name is removed
  UniqueFd fd_;
  Identity identity_;  // of the socket file we bound, so that we remove only ours
};

}  // namespace tolva
