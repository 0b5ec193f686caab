#include "sound_bank/sample_table.hpp"

#include <cerrno>
#include <new>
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
                                                         const LoadStop& stop) {
  SampleTable table;
  for (const auto& bank : banks) {
    for (const auto& entry : bank.samples) {
      if (stop && stop()) return table;
      if (table.find(entry.resolved_path)) continue;
      auto sample = load_sample_unless_stopped(entry.resolved_path, stop);
      if (!sample) return std::unexpected(std::move(sample.error()));
      if (!*sample) return table;  // stopped during the decode
      try {
        table.insert(entry.resolved_path, std::make_shared<const Sample>(std::move(**sample)));
      } catch (const std::bad_alloc&) {
        return std::unexpected(SampleLoadError::with_file(
            SampleLoadError::IO{IoError::from_errno(ENOMEM)}, entry.resolved_path));
      }
    }
  }
  return table;
}

}  // namespace tolva
