#pragma once
// Where a user's sampler listens: a Unix stream socket `control` in a directory only that user
// may enter: $XDG_RUNTIME_DIR/tolva-sampler, or, without XDG_RUNTIME_DIR,
// ${TMPDIR:-/tmp}/tolva-sampler-<uid>. The sampler creates the directory with mode 0700; both
// the sampler and the command check it before use, and its parent: that must be the user's own
// or root's, and, when others may write to it, sticky (as /tmp is), so that nobody else can
// rename the directory away or put another in its place. Everything after the check works
// relative to the directory's descriptor (see base/unix_socket.hpp).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/unique_fd.hpp"
#include "control_protocol/socket_error.hpp"

namespace tolva {

// The directory for this process's effective user, from its environment.
[[nodiscard]] std::filesystem::path socket_directory();
// The same from given values (an empty or absent XDG_RUNTIME_DIR counts as absent).
[[nodiscard]] std::filesystem::path socket_directory(const std::optional<std::string>& runtime_dir,
                                                     const std::optional<std::string>& temp_dir,
                                                     unsigned uid);

[[nodiscard]] inline std::filesystem::path socket_path(const std::filesystem::path& directory) {
  return directory / "control";
}

// The checked directory, held open.
struct PrivateDirectory {
  std::filesystem::path path;
  UniqueFd fd;  // O_DIRECTORY, opened without following a symbolic link
};

// Checks the parent of `directory` (the effective user's or root's; sticky when others may
// write to it), then that `directory` is a directory, not a symbolic link, owned by the
// effective user and closed to everybody else, and opens it. With `create` a missing directory
// is made first (mode 0700); without it a missing directory (or parent) is an Os error "lstat"
// with the code ENOENT.
[[nodiscard]] std::expected<PrivateDirectory, SocketError> open_private_directory(
    const std::filesystem::path& directory, bool create);

// The same check, letting go of the directory at once.
[[nodiscard]] std::expected<void, SocketError> check_private_directory(
    const std::filesystem::path& directory, bool create);

}  // namespace tolva
