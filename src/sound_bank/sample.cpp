#include "sound_bank/sample.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/file_reader.hpp"

namespace tolva {

std::expected<Sample, SampleLoadError> load_sample(const std::filesystem::path& resolved_path) {
  // Stays open until the last value has been decoded, and closes on every way out.
  const auto file = open_read_only(resolved_path);
  if (!file) return std::unexpected(SampleLoadError::io(file.error(), resolved_path));
  // A directory opens, but cannot be read: report it as the system does on reading.
  struct stat info {};
  if (fstat(file->fd(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return std::unexpected(SampleLoadError::io(IoError::from_errno(EISDIR), resolved_path));
  }
  auto audio = decode_audio(file->fd());
  if (!audio) return std::unexpected(SampleLoadError::decode(audio.error(), resolved_path));
  return Sample{resolved_path, std::make_shared<const DecodedAudio>(std::move(*audio)),
                std::nullopt};
}

}  // namespace tolva
