#include "sound_bank/sample_table.hpp"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string_view>
#include <utility>

#include "sound_bank/background_loudness.hpp"

namespace tolva {
namespace {

// Memory that could not be had while keeping a loaded sample is that sample's failure, with its
// path, not a panic of the worker that loads it.
SampleLoadError out_of_memory(const std::filesystem::path& path) {
  return SampleLoadError::with_file(SampleLoadError::IO{IoError::from_errno(ENOMEM)}, path);
}

}  // namespace

std::string SampleTable::key_of(const std::filesystem::path& path) {
  const std::string_view text = path.native();
  std::string key;
  if (text.starts_with('/')) key = "/";
  bool first = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view component = text.substr(start, end - start);
    if (!component.empty() && component != ".") {
      if (!first) key += '/';
      key += component;
      first = false;
    }
    start = end + 1;
  }
  return key;
}

SampleHandle SampleTable::find(const std::filesystem::path& path) const {
  const auto found = samples_.find(key_of(path));
  return found == samples_.end() ? nullptr : found->second;
}

void SampleTable::insert(const std::filesystem::path& path, SampleHandle sample) {
  samples_.insert_or_assign(key_of(path), std::move(sample));
}

std::vector<std::string> SampleTable::keys() const {
  std::vector<std::string> keys;
  keys.reserve(samples_.size());
  for (const auto& [key, sample] : samples_) keys.push_back(key);
  return keys;
}

void SampleTable::replace_each(const std::function<SampleHandle(SampleHandle)>& convert) {
  for (auto& [key, sample] : samples_) sample = convert(std::move(sample));
}

std::unordered_map<std::string, double> highest_loudness_targets(
    const std::vector<BankConfig>& banks, std::optional<double> sampler_loudness) {
  std::unordered_map<std::string, double> highest_target;
  for (const auto& bank : banks) {
    const auto target = bank.loudness ? bank.loudness : sampler_loudness;
    if (!target) continue;
    for (const auto& entry : bank.samples) {
      const auto [at, added] =
          highest_target.try_emplace(SampleTable::key_of(entry.resolved_path), *target);
      if (!added) at->second = std::max(at->second, *target);
    }
  }
  return highest_target;
}

std::expected<SampleTable, SampleLoadError> load_samples(const std::vector<BankConfig>& banks,
                                                         std::optional<double> sampler_loudness,
                                                         const LoadStop& stop,
                                                         const LoudnessSource& loudness_source) {
  // The highest target each path is played at: a sample quieter than it may be raised, so its
  // true peak is measured too.
  const auto highest_target = highest_loudness_targets(banks, sampler_loudness);
  // Loaded samples wait here until their loudness is known; a Sample is not changed once shared.
  std::vector<std::pair<std::filesystem::path, Sample>> loaded;
  std::unordered_map<std::string, std::size_t> position;  // by key, in `loaded`
  std::optional<LoudnessCache> cache;
  if (!highest_target.empty() && loudness_source.cache_file) {
    cache = LoudnessCache::read(*loudness_source.cache_file);
  }
  // The identity of each file measured, by its place in `loaded`, to keep its result under.
  std::unordered_map<std::size_t, FileIdentity> measured_files;
  // Made at the first sample the cache does not know; dropped on every early way out, which
  // abandons what it has not measured yet.
  std::optional<BackgroundLoudness> measuring;
  bool stopped = false;
  for (const auto& bank : banks) {
    for (const auto& entry : bank.samples) {
      if (stop && stop()) {
        stopped = true;
        break;
      }
      const std::string key = SampleTable::key_of(entry.resolved_path);
      if (position.contains(key)) continue;
      auto sample = load_sample_unless_stopped(entry.resolved_path, stop);
      if (!sample) return std::unexpected(std::move(sample.error()));
      if (!*sample) {  // stopped during the decode
        stopped = true;
        break;
      }
      try {
        if (const auto target = highest_target.find(key); target != highest_target.end()) {
          const auto file = cache ? identity_of(entry.resolved_path) : std::nullopt;
          const auto known =
              file ? cache->find(*file, *(*sample)->audio, target->second) : std::nullopt;
          if (known) {
            (*sample)->loudness = *known;
          } else {
            if (!measuring) measuring.emplace(0, loudness_source.meter);
            measuring->measure(loaded.size(), (*sample)->audio, target->second);
            if (file) measured_files.emplace(loaded.size(), *file);
          }
        }
        position.emplace(key, loaded.size());
        loaded.emplace_back(entry.resolved_path, std::move(**sample));
      } catch (const std::bad_alloc&) {
        return std::unexpected(out_of_memory(entry.resolved_path));
      }
    }
    if (stopped) break;
  }
  if (measuring && !stopped) {
    for (auto& [index, loudness] : measuring->finish()) {
      loaded[index].second.loudness = loudness;
      if (const auto file = measured_files.find(index); file != measured_files.end()) {
        cache->remember(file->second, loudness);
      }
    }
    if (cache) cache->write();
  }
  measuring.reset();
  // What the cache gave is left out too: stopped loading keeps no loudness at all.
  if (stopped) {
    for (auto& [path, sample] : loaded) sample.loudness.reset();
  }
  SampleTable table;
  for (auto& [path, sample] : loaded) {
    try {
      table.insert(path, std::make_shared<const Sample>(std::move(sample)));
    } catch (const std::bad_alloc&) {
      return std::unexpected(out_of_memory(path));
    }
  }
  return table;
}

}  // namespace tolva
