#include "control_protocol/socket_place.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace tolva {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::unexpected<SocketError> unsafe(const std::filesystem::path& directory, std::string reason) {
  return std::unexpected(SocketError(SocketError::Unsafe{directory.string(), std::move(reason)}));
}

// The way out of a place that is refused for its owner or its mode.
constexpr std::string_view kWayOut =
    "; set XDG_RUNTIME_DIR (or TMPDIR) to a directory of this user's own";

// A directory another user made (before the sampler, where anyone may make one: /tmp): named with
// its owner, and the way out.
std::unexpected<SocketError> of_another_user(const std::filesystem::path& directory,
                                             unsigned owner) {
  return unsafe(directory,
                fmt::format("belongs to user {}, not to user {}{}", owner, ::geteuid(), kWayOut));
}

// The parent decides who may rename the directory: only its owner, root, and (unless it is
// sticky) whoever may write to it.
std::expected<UniqueFd, SocketError> open_parent(const std::filesystem::path& directory) {
  const auto parent = directory.has_parent_path() ? directory.parent_path() : ".";
  UniqueFd fd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    // Without its parent the directory is missing too, which the command reports as such.
    if (errno == ENOENT) return std::unexpected(SocketError::os("lstat", directory, ENOENT));
    return std::unexpected(SocketError::os("open", parent, errno));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    return std::unexpected(SocketError::os("fstat", parent, errno));
  }
  if (status.st_uid != ::geteuid() && status.st_uid != 0) {
    return unsafe(parent, fmt::format("belongs to user {}, so it may not hold the socket's "
                                      "directory of user {}{}",
                                      status.st_uid, ::geteuid(), kWayOut));
  }
  if ((status.st_mode & 022) != 0 && (status.st_mode & S_ISVTX) == 0) {
    return unsafe(parent, fmt::format("is open to other users for writing and not sticky (mode "
                                      "{:04o}), so it may not hold the socket's directory{}",
                                      status.st_mode & 07777, kWayOut));
  }
  return fd;
}

}  // namespace

std::filesystem::path socket_directory() {
  return socket_directory(environment("XDG_RUNTIME_DIR"), environment("TMPDIR"), geteuid());
}

std::filesystem::path socket_directory(const std::optional<std::string>& runtime_dir,
                                       const std::optional<std::string>& temp_dir, unsigned uid) {
  if (runtime_dir && !runtime_dir->empty()) {
    return std::filesystem::path(*runtime_dir) / "tolva-sampler";
  }
  const std::filesystem::path temp = temp_dir && !temp_dir->empty() ? *temp_dir : "/tmp";
  return temp / fmt::format("tolva-sampler-{}", uid);
}

std::expected<PrivateDirectory, SocketError> open_private_directory(
    const std::filesystem::path& directory, bool create) {
  auto parent = open_parent(directory);
  if (!parent) return std::unexpected(std::move(parent.error()));
  const auto name = directory.filename();
  struct stat status {};
  if (::fstatat(parent->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    const int code = errno;
    if (code != ENOENT || !create)
      return std::unexpected(SocketError::os("lstat", directory, code));
    // mkdir never follows a symbolic link in the last component: a link put there meanwhile
    // makes it fail with EEXIST, and the open below refuses it.
    if (::mkdirat(parent->get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(SocketError::os("mkdir", directory, errno));
    }
    if (::fstatat(parent->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(SocketError::os("lstat", directory, errno));
    }
  }
  if (S_ISLNK(status.st_mode)) return unsafe(directory, "is a symbolic link");
  if (!S_ISDIR(status.st_mode)) return unsafe(directory, "is not a directory");
  // Before opening it: another user's directory closed to others would only answer "Permission
  // denied".
  if (status.st_uid != ::geteuid()) return of_another_user(directory, status.st_uid);
  UniqueFd fd(
      ::openat(parent->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) return unsafe(directory, "is a symbolic link");
    if (errno == ENOTDIR) return unsafe(directory, "is not a directory");
    return std::unexpected(SocketError::os("open", directory, errno));
  }
  // What counts is the directory now held open, whatever the name showed a moment ago.
  if (::fstat(fd.get(), &status) != 0) {
    return std::unexpected(SocketError::os("fstat", directory, errno));
  }
  if (status.st_uid != ::geteuid()) return of_another_user(directory, status.st_uid);
  if ((status.st_mode & 077) != 0) {
    return unsafe(directory, fmt::format("is open to other users (mode {:04o}; it must be 0700)",
                                         status.st_mode & 07777));
  }
  return PrivateDirectory{directory, std::move(fd)};
}

std::expected<void, SocketError> check_private_directory(const std::filesystem::path& directory,
                                                         bool create) {
  auto opened = open_private_directory(directory, create);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return {};
}

}  // namespace tolva
