/*
 * Builds Unix socket addresses, then creates, binds or connects stream sockets, passing failures
 * on as errno values. Names in a directory go through name_at into the same length check as plain
 * paths, so the /proc prefix counts against the limit. connect_at polls a non-blocking socket
 * until its deadline, while connect_to waits inside connect. UniqueFd owns each new socket from
 * the start, so an early error return closes it.
 */
#include "base/unix_socket.hpp"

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

std::expected<sockaddr_un, int> address_of(std::string_view path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte is kept for the terminator: with Linux's 108-byte sun_path, 107 characters fit and
  // 108 are refused.
  if (path.size() >= sizeof address.sun_path) return std::unexpected(ENAMETOOLONG);
  std::memcpy(address.sun_path, path.data(), path.size());
  address.sun_path[path.size()] = '\0';
  return address;
}

std::expected<sockaddr_un, int> address_at(int directory_fd, std::string_view name) {
  return address_of(name_at(directory_fd, name));
}

int connect_socket(int fd, const sockaddr_un& address) {
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

}  // namespace

std::expected<UniqueFd, int> stream_socket(Blocking blocking) {
  const int flags = blocking == Blocking::No ? SOCK_NONBLOCK : 0;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | flags | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno);
  return fd;
}

std::string name_at(int directory_fd, std::string_view name) {
  return fmt::format("/proc/self/fd/{}/{}", directory_fd, name);
}

std::expected<void, int> bind_at(int fd, int directory_fd, std::string_view name) {
  const auto address = address_at(directory_fd, name);
  if (!address) return std::unexpected(address.error());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(errno);
  }
  return {};
}

std::expected<UniqueFd, int> connect_at(int directory_fd, std::string_view name,
                                        Clock::time_point deadline) {
  const auto address = address_at(directory_fd, name);
  if (!address) return std::unexpected(address.error());
  auto fd = stream_socket(Blocking::No);
  if (!fd) return fd;
  if (connect_socket(fd->get(), *address) == 0) return fd;
  // An interrupted connect carries on by itself, so EINTR is waited for like EINPROGRESS instead
  // of calling connect again.
  if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(errno);
  for (;;) {
    pollfd writable{.fd = fd->get(), .events = POLLOUT, .revents = 0};
    // The timeout is worked out afresh each round, so repeated signals do not push the deadline
    // back.
    const int ready = ::poll(&writable, 1, poll_milliseconds(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(errno);
    if (ready == 0) return std::unexpected(ETIMEDOUT);
    int code = 0;
    socklen_t length = sizeof code;
    // Writable means only that the attempt has ended; SO_ERROR tells how, with 0 for success.
    if (::getsockopt(fd->get(), SOL_SOCKET, SO_ERROR, &code, &length) != 0) code = errno;
    if (code != 0) return std::unexpected(code);
    return fd;
  }
}

std::expected<UniqueFd, int> connect_to(std::string_view path) {
  const auto address = address_of(path);
  if (!address) return std::unexpected(address.error());
  auto fd = stream_socket(Blocking::Yes);
  if (!fd) return fd;
  if (connect_socket(fd->get(), *address) != 0) return std::unexpected(errno);
  return fd;
}

std::optional<PeerCredentials> peer_credentials(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return std::nullopt;
  return PeerCredentials{.pid = peer.pid, .uid = peer.uid, .gid = peer.gid};
}

std::optional<unsigned> peer_uid(int fd) {
  const auto peer = peer_credentials(fd);
  if (!peer) return std::nullopt;
  return peer->uid;
}

int poll_milliseconds(Clock::time_point deadline) {
  // Rounded up, so 0.3 ms left gives 1, not a 0 that would end the wait early.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  // A past deadline gives a negative count, which poll would take as no timeout at all; hence the
  // floor of 0.
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

}  // namespace tolva::unix_socket
