#pragma once
// The loaded samples by resolved path. Two paths are the same key when their components are:
// repeated separators and "." components make no difference; letter case and ".." do. On this
// platform only '/' separates components; a backslash is an ordinary file-name character.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config.hpp"
#include "sound_bank/background_loudness.hpp"
#include "sound_bank/loudness_cache.hpp"
#include "sound_bank/sample.hpp"

namespace tolva {

class SampleTable {
 public:
  // The sample stored under the path's key, or nullptr.
  [[nodiscard]] SampleHandle find(const std::filesystem::path& path) const;
  // Stores `sample` under the path's key, replacing an earlier one.
  void insert(const std::filesystem::path& path, SampleHandle sample);
  [[nodiscard]] std::size_t size() const { return samples_.size(); }
  // The keys of every sample, each usable as a path to find or insert it.
  [[nodiscard]] std::vector<std::string> keys() const;
  // Replaces every sample with what `convert` makes of it, one after the other: a sample that
  // nothing else holds is freed before the next one is made, so no more than one is held twice.
  void replace_each(const std::function<SampleHandle(SampleHandle)>& convert);

  // The key of a path: "/" for an absolute path, then its components joined by "/".
  [[nodiscard]] static std::string key_of(const std::filesystem::path& path);

 private:
  std::unordered_map<std::string, SampleHandle> samples_;
};

// The highest loudness target each sample is played at (by key): a bank's own `loudness`, else
// `sampler_loudness`. A sample without a target is not in the map.
[[nodiscard]] std::unordered_map<std::string, double> highest_loudness_targets(
    const std::vector<BankConfig>& banks, std::optional<double> sampler_loudness);

// How loading has the loudness of its samples: from the cache where it is known, else measured
// on every core (and then kept in the cache).
struct LoudnessSource {
  // The cache's file; nothing: no cache. By default this user's (see loudness_cache.hpp).
  std::optional<std::filesystem::path> cache_file = loudness_cache_file();
  LoudnessMeter meter;  // what measures a sample; empty: audio::measure_loudness
};

// Loads every sample the banks name, each distinct path once, in configuration order. The first
// failure ends loading: no later entry is tried. A sample that a bank plays at a loudness target
// (its own `loudness`, else `sampler_loudness`) has its loudness measured once
// (or found in the cache, see LoudnessSource). `stop` is asked
// before each file and during each decode: once it says so, loading ends at once with the
// samples loaded so far, their loudness left unmeasured (the caller, who knows why, asks it
// again).
[[nodiscard]] std::expected<SampleTable, SampleLoadError> load_samples(
    const std::vector<BankConfig>& banks, std::optional<double> sampler_loudness = std::nullopt,
    const LoadStop& stop = {}, const LoudnessSource& loudness_source = {});

}  // namespace tolva
