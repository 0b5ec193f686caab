#include "sound_bank/sample_table.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "sound_bank/background_loudness.hpp"

namespace tolva {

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

std::expected<SampleTable, SampleLoadError> load_samples(const std::vector<BankConfig>& banks,
                                                         std::optional<double> sampler_loudness) {
  // The highest target each path is played at: a sample quieter than it may be raised, so its
  // true peak is measured too.
  std::unordered_map<std::string, double> highest_target;
  for (const auto& bank : banks) {
    const auto target = bank.loudness ? bank.loudness : sampler_loudness;
    if (!target) continue;
    for (const auto& entry : bank.samples) {
      const auto [at, added] = highest_target.try_emplace(SampleTable::key_of(entry.resolved_path),
                                                          *target);
      if (!added) at->second = std::max(at->second, *target);
    }
  }
  // Loaded samples wait here until their loudness is known; a Sample is not changed once shared.
  std::vector<std::pair<std::filesystem::path, Sample>> loaded;
  std::unordered_map<std::string, std::size_t> position;  // by key, in `loaded`
  std::optional<BackgroundLoudness> measuring;
  if (!highest_target.empty()) measuring.emplace();
  for (const auto& bank : banks) {
    for (const auto& entry : bank.samples) {
      const std::string key = SampleTable::key_of(entry.resolved_path);
      if (position.contains(key)) continue;
      auto sample = load_sample(entry.resolved_path);
      if (!sample) return std::unexpected(std::move(sample.error()));
      if (const auto target = highest_target.find(key); target != highest_target.end()) {
        measuring->measure(loaded.size(), sample->audio, target->second);
      }
      position.emplace(key, loaded.size());
      loaded.emplace_back(entry.resolved_path, std::move(*sample));
    }
  }
  if (measuring) {
    for (auto& [index, loudness] : measuring->finish()) loaded[index].second.loudness = loudness;
  }
  SampleTable table;
  for (auto& [path, sample] : loaded) {
    table.insert(path, std::make_shared<const Sample>(std::move(sample)));
  }
  return table;
}

}  // namespace tolva
