#pragma once
// One loaded sample file: decoded completely at start, never changed afterwards, and shared by
// reference count between the sample table, the banks and every cursor that plays it.

#include <expected>
#include <filesystem>
#include <memory>

#include <optional>

#include "audio/decoder.hpp"
#include "audio/loudness.hpp"
#include "sound_bank/sample_load_error.hpp"

namespace tolva {

struct Sample {
  std::filesystem::path path;                 // the resolved path that caused the load
  std::shared_ptr<const DecodedAudio> audio;  // shared with the cursors that play it
  // Measured while loading when a bank that plays it asks for a loudness; nothing otherwise, or
  // when there is nothing to match (silence, no frames).
  std::optional<audio::Loudness> loudness;
};

using SampleHandle = std::shared_ptr<const Sample>;

// Opens the file read-only and decodes all of it; the format comes from the content alone.
[[nodiscard]] std::expected<Sample, SampleLoadError> load_sample(
    const std::filesystem::path& resolved_path);

}  // namespace tolva
