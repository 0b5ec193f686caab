#include "control/listening_socket.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/unix_socket.hpp"

namespace tolva {
namespace {

// Room for the connections that arrive while the listener serves others.
constexpr int kBacklog = 128;
// How long a socket found in place may take to accept a probe before it counts as alive: one
// that does not answer quickly belongs to a sampler that is stopped or busy, never a stale one
// (that refuses at once).
constexpr std::chrono::milliseconds kProbeTime{500};

constexpr const char* kName = "control";
constexpr const char* kNewName = "control.new";
constexpr const char* kLockName = "control.lock";

// Whether the name `control` may be taken: free, or a socket nobody listens on any more.
std::expected<void, SocketError> check_place(const PrivateDirectory& directory) {
  const auto path = socket_path(directory.path).string();
  struct stat status {};
  if (::fstatat(directory.fd.get(), kName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(SocketError::os("lstat", path, errno));
  }
  if (!S_ISSOCK(status.st_mode)) return std::unexpected(SocketError(SocketError::NotASocket{path}));
  const auto probe =
      unix_socket::connect_at(directory.fd.get(), kName, unix_socket::Clock::now() + kProbeTime);
  if (probe) return std::unexpected(SocketError(SocketError::InUse{path}));
  // Only a refusal shows that nobody listens; a full backlog or a slow answer is a sampler that
  // lives, and any other failure (out of descriptors, say) shows nothing.
  switch (probe.error()) {
    case ECONNREFUSED:
      return {};
    case EAGAIN:
    case ETIMEDOUT:
      return std::unexpected(SocketError(SocketError::InUse{path}));
    default:
      return std::unexpected(SocketError::os("connect", path, probe.error()));
  }
}

}  // namespace

std::expected<ListeningSocket, SocketError> ListeningSocket::open(
    const std::filesystem::path& directory) {
  auto place = open_private_directory(directory, true);
  if (!place) return std::unexpected(std::move(place.error()));
  const int dir = place->fd.get();
  const auto path = socket_path(directory).string();
  const auto lock_path = (directory / kLockName).string();

  UniqueFd lock(::openat(dir, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return std::unexpected(SocketError::os("open", lock_path, errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unexpected(SocketError(SocketError::InUse{path}));
    return std::unexpected(SocketError::os("flock", lock_path, errno));
  }
  if (auto free = check_place(*place); !free) return std::unexpected(std::move(free.error()));

  const auto new_path = (directory / kNewName).string();
  // Left by a start that was killed before its rename: under the lock it is nobody's.
  struct stat status {};
  if (::fstatat(dir, kNewName, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(status.st_mode)) {
      return std::unexpected(SocketError(SocketError::NotASocket{new_path}));
    }
    if (::unlinkat(dir, kNewName, 0) != 0) {
      return std::unexpected(SocketError::os("unlink", new_path, errno));
    }
  }
  auto made = unix_socket::stream_socket(unix_socket::Blocking::No);
  if (!made) return std::unexpected(SocketError::os("socket", path, made.error()));
  UniqueFd fd = std::move(*made);
  if (auto bound = unix_socket::bind_at(fd.get(), dir, kNewName); !bound) {
    return std::unexpected(SocketError::os("bind", new_path, bound.error()));
  }
  const auto fail = [&](const char* what, const std::string& where, int code) {
    ::unlinkat(dir, kNewName, 0);
    return std::unexpected(SocketError::os(what, where, code));
  };
  // The directory already keeps others out; the mode says the same of the socket itself. A
  // socket's own descriptor does not reach its file's mode, so the file is opened (O_PATH,
  // never through a link) and changed through that descriptor.
  const UniqueFd file(::openat(dir, kNewName, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return fail("open", new_path, errno);
  if (::fstat(file.get(), &status) != 0) return fail("fstat", new_path, errno);
  if (!S_ISSOCK(status.st_mode)) return fail("open", new_path, ENOTSOCK);
  if (::chmod(fmt::format("/proc/self/fd/{}", file.get()).c_str(), 0600) != 0) {
    return fail("chmod", new_path, errno);
  }
  if (::listen(fd.get(), kBacklog) != 0) return fail("listen", path, errno);
  if (::renameat(dir, kNewName, dir, kName) != 0) return fail("rename", path, errno);
  const Identity identity{.device = status.st_dev, .inode = status.st_ino};
  return ListeningSocket(std::move(*place), std::move(lock), std::move(fd), identity);
}

ListeningSocket::~ListeningSocket() {
  if (!fd_) return;  // moved from
  struct stat status {};
  const int dir = directory_.fd.get();
  if (::fstatat(dir, kName, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(status.st_mode) &&
      status.st_dev == identity_.device && status.st_ino == identity_.inode) {
    ::unlinkat(dir, kName, 0);
  }
}

}  // namespace tolva
