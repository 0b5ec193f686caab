#include "sound_bank/sample.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>

#include "base/memory_available.hpp"
#include "base/regular_file.hpp"

namespace tolva {
namespace {

// The memory available, read afresh when the last reading is older than 50 ms, was taken in
// another process (before a fork), or `wanted` is a sizable part of it: a reading costs some
// 100 µs, as much as loading a short sample, and at most some 100 MB can be decoded between two
// readings.
std::uint64_t memory_available_for(std::uint64_t wanted) {
  using Clock = std::chrono::steady_clock;
  thread_local Clock::time_point read_at{};
  thread_local pid_t read_in = 0;
  thread_local std::uint64_t available = 0;
  const auto now = Clock::now();
  if (now - read_at > std::chrono::milliseconds(50) || read_in != getpid() ||
      wanted > available / 16) {
    available = memory_available();
    read_at = now;
    read_in = getpid();
  }
  return available;
}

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
  const std::uint64_t available = memory_available_for(header.credible_bytes());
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
  return Sample{resolved_path, std::make_shared<const DecodedAudio>(std::move(decoded.audio)),
                std::nullopt};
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
