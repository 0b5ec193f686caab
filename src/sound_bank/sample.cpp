#include "sound_bank/sample.hpp"

#include <cerrno>
#include <new>

#include "base/memory_available.hpp"
#include "base/regular_file.hpp"

namespace tolva {
namespace {

std::expected<std::optional<Sample>, SampleLoadError> load(
    const std::filesystem::path& resolved_path, const LoadStop& stop) {
  auto fail = [&](SampleLoadError::Variant why) {
    return std::unexpected(SampleLoadError::with_file(std::move(why), resolved_path));
  };
  // Stays open until the last value has been decoded, and closes on every way out.
  const auto file = open_regular_file(resolved_path);
  if (!file) return fail(SampleLoadError::IO{file.error()});
  auto decoder = AudioDecoder::open(file->fd());
  if (!decoder) return fail(SampleLoadError::Decode{decoder.error()});
  const AudioHeader& header = decoder->header();
  if (auto playable = audio::check_playable(header.sample_rate, header.channels); !playable) {
    return fail(SampleLoadError::Unplayable{playable.error()});
  }
  const std::uint64_t available = memory_available();
  // Refused before a value is decoded when its length, as far as the file can back it, does not
  // fit; a longer stream than that is refused by the decode as soon as it passes the limit.
  if (header.credible_bytes() > available) {
    return fail(SampleLoadError::TooLarge{header.credible_bytes(), available});
  }
  auto decoded = decoder->decode({.max_bytes = available, .stop_requested = stop});
  switch (decoded.end) {
    case DecodeEnd::Stopped:
      return std::optional<Sample>();
    case DecodeEnd::OverLimit:
      return fail(SampleLoadError::TooLarge{decoded.bytes_needed, available});
    case DecodeEnd::Complete:
      break;
  }
  return Sample{resolved_path, std::make_shared<const DecodedAudio>(std::move(decoded.audio))};
}

}  // namespace

std::expected<std::optional<Sample>, SampleLoadError> load_sample_unless_stopped(
    const std::filesystem::path& resolved_path, const LoadStop& stop) {
  try {
    return load(resolved_path, stop);
  } catch (const std::bad_alloc&) {
    // The sample's own failure, with its path, not a panic of the worker that loads it.
    return std::unexpected(SampleLoadError::with_file(
        SampleLoadError::IO{IoError::from_errno(ENOMEM)}, resolved_path));
  }
}

std::expected<Sample, SampleLoadError> load_sample(const std::filesystem::path& resolved_path) {
  auto sample = load_sample_unless_stopped(resolved_path, {});
  if (!sample) return std::unexpected(std::move(sample.error()));
  return std::move(**sample);
}

}  // namespace tolva
