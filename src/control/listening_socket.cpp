#include "control/listening_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "control/socket_place.hpp"

namespace tolva {
namespace {

// Room for the connections that arrive while the listener serves others.
constexpr int kBacklog = 128;

std::expected<sockaddr_un, SocketError> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) {
    return std::unexpected(SocketError::os("bind", path.string(), ENAMETOOLONG));
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// Whether a sampler answers on the socket at `address`.
bool answers(const sockaddr_un& address) {
  const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

std::expected<ListeningSocket, SocketError> ListeningSocket::open(
    const std::filesystem::path& directory) {
  if (auto checked = check_private_directory(directory, true); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const auto path = socket_path(directory);
  const auto address = address_of(path);
  if (!address) return std::unexpected(address.error());

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(SocketError::os("socket", path.string(), errno));
  const auto bind = [&] {
    return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
  };
  if (!bind()) {
    if (errno != EADDRINUSE) return std::unexpected(SocketError::os("bind", path.string(), errno));
    if (answers(*address)) return std::unexpected(SocketError(SocketError::InUse{path.string()}));
    // Left by a sampler that was killed: nobody listens, so it is ours to replace.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(SocketError::os("unlink", path.string(), errno));
    }
    if (!bind()) return std::unexpected(SocketError::os("bind", path.string(), errno));
  }
  // The directory already keeps others out; the mode says the same of the socket itself.
  if (::chmod(path.c_str(), 0600) != 0) {
    return std::unexpected(SocketError::os("chmod", path.string(), errno));
  }
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return std::unexpected(SocketError::os("lstat", path.string(), errno));
  }
  if (::listen(fd.get(), kBacklog) != 0) {
    ::unlink(path.c_str());
    return std::unexpected(SocketError::os("listen", path.string(), errno));
  }
  return ListeningSocket(std::move(fd), path, status.st_ino);
}

ListeningSocket::~ListeningSocket() {
  if (!fd_) return;  // moved from
  struct stat status {};
  if (::lstat(path_.c_str(), &status) == 0 && status.st_ino == inode_) ::unlink(path_.c_str());
}

}  // namespace tolva
