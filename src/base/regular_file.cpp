#include "base/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace tolva {

const char* file_type_name(unsigned mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a file of unknown type";
}

std::expected<File, IoError> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading returns at once instead of waiting for a writer, and
  // a device driver may not wait for its device either. O_NOCTTY: a terminal named as a sample
  // never becomes the process's controlling terminal.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  File file(fd);
  struct stat info {};
  if (fstat(file.fd(), &info) != 0) return std::unexpected(IoError::from_errno(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(IoError(IoError::Custom{
        "InvalidInput", std::string("not a regular file (") + file_type_name(info.st_mode) + ")"}));
  }
  // Plain files ignore O_NONBLOCK, but whoever reads the descriptor should not have to know.
  const int flags = fcntl(file.fd(), F_GETFL);
  if (flags >= 0) (void)fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

}  // namespace tolva
