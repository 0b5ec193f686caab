#pragma once
// One loaded sample file: decoded completely at start, never changed afterwards, and shared by
// reference count between the sample table, the banks and every cursor that plays it.

#include <expected>
#include <filesystem>
#include <memory>

#include "audio/decoder.hpp"
#include "sound_bank/sample_load_error.hpp"

namespace tolva {

struct Sample {
  std::filesystem::path path;                 // the resolved path that caused the load
  std::shared_ptr<const DecodedAudio> audio;  // shared with the cursors that play it
};

using SampleHandle = std::shared_ptr<const Sample>;

// Opens the file read-only and decodes all of it; the format comes from the content alone.
[[nodiscard]] std::expected<Sample, SampleLoadError> load_sample(
    const std::filesystem::path& resolved_path);

}  // namespace tolva
