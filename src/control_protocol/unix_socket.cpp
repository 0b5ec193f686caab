/*
 * Binds and connects Unix sockets by a name inside a directory that the caller holds open. The
 * address goes through /proc/self/fd, so the kernel starts from that very directory even if its
 * path has since been renamed or replaced. The directory's descriptor must therefore stay open
 * during the call. Failures come back as errno values.
 */
#include "control_protocol/unix_socket.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tolva::unix_socket {
namespace {

std::expected<sockaddr_un, int> address_of(int directory_fd, std::string_view name) {
  const std::string path = name_at(directory_fd, name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, as the copy below includes the closing NUL:
  // "/proc/self/fd/7/control" is 23 characters and takes 24 bytes.
  if (path.size() >= sizeof address.sun_path) return std::unexpected(ENAMETOOLONG);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace

std::string name_at(int directory_fd, std::string_view name) {
  return fmt::format("/proc/self/fd/{}/{}", directory_fd, name);
}

std::expected<void, int> bind_at(int fd, int directory_fd, std::string_view name) {
  const auto address = address_of(directory_fd, name);
  if (!address) return std::unexpected(address.error());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(errno);
  }
  return {};
}

std::expected<UniqueFd, int> connect_at(int directory_fd, std::string_view name,
                                        Clock::time_point deadline) {
  const auto address = address_of(directory_fd, name);
  if (!address) return std::unexpected(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
    return fd;
  }
  // An interrupted connect goes on in the background like one in progress, so both wait below
  // instead of connecting again.
  if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(errno);
  for (;;) {
    pollfd writable{.fd = fd.get(), .events = POLLOUT, .revents = 0};
    // The time left is worked out anew on each round, so signals cannot stretch the wait past the
    // deadline.
    const int ready = ::poll(&writable, 1, poll_milliseconds(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(errno);
    if (ready == 0) return std::unexpected(ETIMEDOUT);
    // A socket turns writable when connecting fails as well; only SO_ERROR tells the two apart.
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &code, &length) != 0) code = errno;
    if (code != 0) return std::unexpected(code);
    return fd;
  }
}

std::optional<unsigned> peer_uid(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return std::nullopt;
  return peer.uid;
}

int poll_milliseconds(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  // Rounds up, so 0.3 ms left waits 1 ms instead of timing out early. A past deadline gives 0, a
  // poll that does not block, and the upper bound keeps the count within an int.
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

}  // namespace tolva::unix_socket
