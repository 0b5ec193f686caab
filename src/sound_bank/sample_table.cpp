#include "sound_bank/sample_table.hpp"

#include <algorithm>
#include <string_view>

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
  SampleTable table;
  for (const auto& bank : banks) {
    for (const auto& entry : bank.samples) {
      if (table.find(entry.resolved_path)) continue;
      auto sample = load_sample(entry.resolved_path);
      if (!sample) return std::unexpected(std::move(sample.error()));
      if (const auto target = highest_target.find(SampleTable::key_of(entry.resolved_path));
          target != highest_target.end()) {
        sample->loudness = audio::measure_loudness(*sample->audio, target->second);
      }
      table.insert(entry.resolved_path, std::make_shared<const Sample>(std::move(*sample)));
    }
  }
  return table;
}

}  // namespace tolva
