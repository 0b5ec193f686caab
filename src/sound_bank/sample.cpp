#include "sound_bank/sample.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tolva {
namespace {

// Closes the descriptor as soon as the last value has been decoded.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() { close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<Sample, SampleLoadError> load_sample(const std::filesystem::path& resolved_path) {
  int fd = -1;
  do {
    fd = open(resolved_path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(SampleLoadError::io(IoError::from_errno(errno)));
  OpenFile file(fd);
  // A directory opens, but cannot be read: report it as the system does on reading.
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    return std::unexpected(SampleLoadError::io(IoError::from_errno(EISDIR)));
  }
  auto audio = decode_audio(file.fd());
  if (!audio) return std::unexpected(SampleLoadError::decode(audio.error()));
  return Sample{resolved_path, std::make_shared<const DecodedAudio>(std::move(*audio))};
}

}  // namespace tolva
