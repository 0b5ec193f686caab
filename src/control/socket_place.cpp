/*
 * Works out where the control socket's directory lies for a user and checks that it is fit to hold
 * the socket. The path comes from the environment or falls back to a per-user name under the
 * temporary directory. The check, which can make the directory first, stops at the first rule
 * broken and gives its reason.
 */
#include "control/socket_place.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tolva {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::filesystem::path socket_directory() {
  return socket_directory(environment("XDG_RUNTIME_DIR"), environment("TMPDIR"), geteuid());
}

std::filesystem::path socket_directory(const std::optional<std::string>& runtime_dir,
                                       const std::optional<std::string>& temp_dir, unsigned uid) {
  // An empty variable counts as unset, so the path never starts from an empty string.
  if (runtime_dir && !runtime_dir->empty()) {
    return std::filesystem::path(*runtime_dir) / "tolva-sampler";
  }
  const std::filesystem::path temp = temp_dir && !temp_dir->empty() ? *temp_dir : "/tmp";
  // The temporary directory is shared between users, so the uid keeps their names apart: uid 1000
  // with TMPDIR unset gives /tmp/tolva-sampler-1000.
  return temp / fmt::format("tolva-sampler-{}", uid);
}

std::expected<void, SocketError> check_private_directory(const std::filesystem::path& directory,
                                                         bool create) {
  const auto unsafe = [&](std::string reason) {
    return std::unexpected(SocketError(SocketError::Unsafe{directory.string(), std::move(reason)}));
  };
  struct stat status {};
  if (::lstat(directory.c_str(), &status) != 0) {
    const int code = errno;
    if (code != ENOENT || !create)
      return std::unexpected(SocketError::os("lstat", directory, code));
    // mkdir never follows a symbolic link in the last component: a link put there meanwhile
    // makes it fail with EEXIST, and the check below then names it.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(SocketError::os("mkdir", directory, errno));
    }
    // Looks again even after a successful mkdir, so that whatever now has the name passes the same
    // checks as a directory found in place.
    if (::lstat(directory.c_str(), &status) != 0) {
      return std::unexpected(SocketError::os("lstat", directory, errno));
    }
  }
  if (S_ISLNK(status.st_mode)) return unsafe("is a symbolic link");
  if (!S_ISDIR(status.st_mode)) return unsafe("is not a directory");
  if (status.st_uid != ::geteuid()) {
    return unsafe(fmt::format("belongs to user {}, not to user {}", status.st_uid, ::geteuid()));
  }
  // 077 covers the group's and others' bits: 0750 leaves 050 and is refused, 0700 leaves 0.
  if ((status.st_mode & 077) != 0) {
    return unsafe(fmt::format("is open to other users (mode {:04o}; it must be 0700)",
                              status.st_mode & 07777));
  }
  return {};
}

}  // namespace tolva
