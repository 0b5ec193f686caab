#pragma once
// The control room's one way to Unix stream sockets: a socket's name is always taken inside a
// directory held open by its descriptor, never as a path resolved again at each step, so that
// renaming a directory or a parent meanwhile cannot send a bind, a connect or a removal
// elsewhere. bind and connect take only a path, so they are given "/proc/self/fd/N/name": the
// kernel resolves /proc/self/fd/N to the very directory the descriptor holds (no fchdir, which
// would change the directory of every thread of the process).

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "control_protocol/unique_fd.hpp"

namespace tolva::unix_socket {

using Clock = std::chrono::steady_clock;

// "/proc/self/fd/N/name" for the directory open as `directory_fd`.
[[nodiscard]] std::string name_at(int directory_fd, std::string_view name);

// Binds the socket `fd` to `name` in the directory; the errno of bind on failure.
[[nodiscard]] std::expected<void, int> bind_at(int fd, int directory_fd, std::string_view name);

// A new non-blocking stream socket connected to `name` in the directory, or the errno of the
// failure: ETIMEDOUT when `deadline` passed first, EAGAIN when the listener's backlog is full
// (a Unix socket does not wait for room when it must not block).
[[nodiscard]] std::expected<UniqueFd, int> connect_at(int directory_fd, std::string_view name,
                                                      Clock::time_point deadline);

// The effective user of the process at the other end of a connected socket (its credentials
// from when it connected or listened).
[[nodiscard]] std::optional<unsigned> peer_uid(int fd);

// Milliseconds until `deadline` for poll: 0 once it has passed.
[[nodiscard]] int poll_milliseconds(Clock::time_point deadline);

}  // namespace tolva::unix_socket
