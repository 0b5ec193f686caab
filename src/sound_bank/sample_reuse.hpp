#pragma once
// Taking a new set's samples over from the set that plays: a reload decodes only the files that
// are new or changed. A file is taken to hold the same sound when its path, size and
// modification time are those it had when it was loaded, and its loudness was measured for the
// same target; anything else is decoded anew.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config.hpp"
#include "sound_bank/sample_table.hpp"

namespace tolva {

// What a file looked like: its size and modification time.
struct FileStamp {
  std::uintmax_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Where a loaded sample came from: the file's stamp when it was read (nothing when it could not
// be looked at, which is never reused), and the loudness target it was measured for.
struct SampleOrigin {
  std::optional<FileStamp> stamp;
  std::optional<double> loudness_target;
  bool operator==(const SampleOrigin&) const = default;
};

using SampleOrigins = std::unordered_map<std::string, SampleOrigin>;  // by SampleTable key

// The origin of every sample the banks name, looked at now: taken before the files are decoded,
// so that a file changed while it is decoded does not look unchanged later. `stop` is asked
// before each file, as load_samples asks it: once it says so, the origins are left incomplete.
[[nodiscard]] SampleOrigins origins_of(const std::vector<BankConfig>& banks,
                                       std::optional<double> sampler_loudness,
                                       const LoadStop& stop = {});

// The samples of a new set, and how many were decoded and how many taken over.
struct SetLoad {
  SampleTable table;
  SampleOrigins origins;
  std::vector<std::string> reused_keys;  // the keys taken over from the set that plays
  std::size_t loaded = 0;
  std::size_t reused = 0;
};

// Loads the samples that `banks` name as load_samples does, taking over from `current` (loaded
// from `current_origins`) every sample whose origin has not changed. A failure is the first
// sample that failed; `stop` ends loading as in load_samples, with a table that lacks samples.
[[nodiscard]] std::expected<SetLoad, SampleLoadError> load_reusing(
    const std::vector<BankConfig>& banks, std::optional<double> sampler_loudness,
    const SampleTable& current, const SampleOrigins& current_origins, const LoadStop& stop = {});

}  // namespace tolva
