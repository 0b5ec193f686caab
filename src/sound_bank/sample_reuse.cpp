/*
 * Works out which samples of a new set can be taken over from the playing one, and loads the rest.
 * The new set's origins are gathered first and compared with those kept from the earlier load.
 * Matching entries are struck from a copy of the banks, load_samples decodes what remains, and the
 * matching handles then join its table.
 */
#include "sound_bank/sample_reuse.hpp"

#include <sys/stat.h>

namespace tolva {
namespace {

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat status {};
  // A failed stat leaves no stamp, which sends the file through load_samples again.
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileStamp{.size = static_cast<std::uintmax_t>(status.st_size),
                   .modified_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
                                  status.st_mtim.tv_nsec};
}

}  // namespace

SampleOrigins origins_of(const std::vector<BankConfig>& banks,
                         std::optional<double> sampler_loudness, const LoadStop& stop) {
  const auto targets = highest_loudness_targets(banks, sampler_loudness);
  SampleOrigins origins;
  for (const auto& bank : banks) {
    for (const auto& entry : bank.samples) {
      if (stop && stop()) return origins;
      const std::string key = SampleTable::key_of(entry.resolved_path);
      if (origins.contains(key)) continue;
      // A file played at targets -14 and -10 has one origin with target -10; raising that to -8
      // makes the origin differ, so the file is decoded again.
      const auto target = targets.find(key);
      origins.emplace(key, SampleOrigin{.stamp = stamp_of(entry.resolved_path),
                                        .loudness_target = target == targets.end()
                                                               ? std::nullopt
                                                               : std::optional(target->second)});
    }
  }
  return origins;
}

std::expected<SetLoad, SampleLoadError> load_reusing(const std::vector<BankConfig>& banks,
                                                     std::optional<double> sampler_loudness,
                                                     const SampleTable& current,
                                                     const SampleOrigins& current_origins,
                                                     const LoadStop& stop) {
  SetLoad result;
  result.origins = origins_of(banks, sampler_loudness, stop);
  const auto reusable = [&](const std::string& key) {
    const auto origin = result.origins.find(key);  // none: a stop came while looking
    // Presence of the stamp is tested first, because two origins without one compare equal and
    // would pass for an unchanged file.
    if (origin == result.origins.end() || !origin->second.stamp) return false;
    const auto before = current_origins.find(key);
    return before != current_origins.end() && before->second == origin->second &&
           current.find(key) != nullptr;
  };
  // The banks with only the entries to decode: load_samples then measures each at the target
  // that its banks ask for, as at start.
  std::vector<BankConfig> to_load = banks;
  // The test depends on the key alone, so a file leaves every bank or none, and the highest
  // targets of the remaining files are unaffected.
  for (auto& bank : to_load) {
    std::erase_if(bank.samples, [&](const SampleConfig& entry) {
      return reusable(SampleTable::key_of(entry.resolved_path));
    });
  }
  auto loaded = load_samples(to_load, sampler_loudness, stop);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Counted before the samples taken over are inserted, so that it covers decoded ones only.
  result.loaded = loaded->size();
  result.table = std::move(*loaded);
  for (const auto& [key, origin] : result.origins) {
    if (!reusable(key)) continue;
    result.table.insert(key, current.find(key));
    result.reused_keys.push_back(key);
  }
  result.reused = result.reused_keys.size();
  return result;
}

}  // namespace tolva
