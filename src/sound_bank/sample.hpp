#pragma once
// One loaded sample file: decoded completely at start, never changed afterwards, and shared by
// reference count between the sample table, the banks and every cursor that plays it.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "decode/decoder.hpp"
#include "sound_bank/loudness.hpp"
#include "sound_bank/sample_load_error.hpp"

namespace tolva {

struct Sample {
  std::filesystem::path path;                 // the resolved path that caused the load
  std::shared_ptr<const DecodedAudio> audio;  // shared with the cursors that play it
  // Measured while loading when a bank that plays it asks for a loudness; nothing otherwise, or
  // when there is nothing to match (silence, no frames).
  std::optional<audio::Loudness> loudness;
  // `audio` is a copy converted for an output (resampled, perhaps folded down), not the audio as
  // decoded: a preparation for another format starts again from the file (prepared_samples.hpp).
  bool converted = false;
};

using SampleHandle = std::shared_ptr<const Sample>;

// Asked between files and between pieces of a decode; true abandons loading (the window has
// been closed meanwhile). Empty: loading is never abandoned.
using LoadStop = std::function<bool()>;

// Opens the file read-only and decodes all of it; the format comes from the content alone.
// Refused, each with the file's path in the error:
// - what is not a regular file (a FIFO, a device, a socket), without waiting for it (IO);
// - a stream the output could not play (Unplayable), before decoding;
// - a stream whose announced length (believed as far as the file could hold it) would not fit
//   in the memory available (TooLarge), before decoding; one that decodes past the memory
//   available (TooLarge), as soon as it does;
// - memory that cannot be had while decoding (IO, "Cannot allocate memory").
// Nothing (std::nullopt) when `stop` said so during the decode.
[[nodiscard]] std::expected<std::optional<Sample>, SampleLoadError> load_sample_unless_stopped(
    const std::filesystem::path& resolved_path, const LoadStop& stop);

// The same, never abandoned.
[[nodiscard]] std::expected<Sample, SampleLoadError> load_sample(
    const std::filesystem::path& resolved_path);

}  // namespace tolva
