#pragma once
// The one way to Unix stream sockets: making them, binding, connecting, and asking who is at the
// other end. A name in a private directory is always taken inside the directory held open by its
// descriptor, never as a path resolved again at each step, so that renaming a directory or a
// parent meanwhile cannot send a bind, a connect or a removal elsewhere. bind and connect take
// only a path, so they are given "/proc/self/fd/N/name": the kernel resolves /proc/self/fd/N to
// the very directory the descriptor holds (no fchdir, which would change the directory of every
// thread of the process). A socket that others own, such as a sound server's, is reached by its
// path.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"

namespace tolva::unix_socket {

using Clock = std::chrono::steady_clock;

// Whether the socket's calls wait, or fail with EAGAIN where they would.
enum class Blocking { Yes, No };

// A new stream socket, closed on exec, or the errno of the failure.
[[nodiscard]] std::expected<UniqueFd, int> stream_socket(Blocking blocking);

// "/proc/self/fd/N/name" for the directory open as `directory_fd`.
[[nodiscard]] std::string name_at(int directory_fd, std::string_view name);

// Binds the socket `fd` to `name` in the directory; the errno of bind on failure.
[[nodiscard]] std::expected<void, int> bind_at(int fd, int directory_fd, std::string_view name);

// A new non-blocking stream socket connected to `name` in the directory, or the errno of the
// failure: ETIMEDOUT when `deadline` passed first, EAGAIN when the listener's backlog is full
// (a Unix socket does not wait for room when it must not block).
[[nodiscard]] std::expected<UniqueFd, int> connect_at(int directory_fd, std::string_view name,
                                                      Clock::time_point deadline);

// A new blocking stream socket connected to the socket at `path`, or the errno of the failure
// (ENAMETOOLONG for a path longer than a socket address holds).
[[nodiscard]] std::expected<UniqueFd, int> connect_to(std::string_view path);

// Who is at the other end of a connected socket: the process and its effective user and group,
// as they were when it connected or listened.
struct PeerCredentials {
  int pid = 0;
  unsigned uid = 0;
  unsigned gid = 0;
};
[[nodiscard]] std::optional<PeerCredentials> peer_credentials(int fd);

// The effective user of the process at the other end of a connected socket.
[[nodiscard]] std::optional<unsigned> peer_uid(int fd);

// Milliseconds until `deadline` for poll: 0 once it has passed.
[[nodiscard]] int poll_milliseconds(Clock::time_point deadline);

}  // namespace tolva::unix_socket
