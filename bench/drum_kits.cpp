/*
 * Gathers the audio files found at any depth under one directory into a single bank.
 */
#include "drum_kits.hpp"

#include <algorithm>
#include <filesystem>

namespace tolva::bench {

std::optional<std::vector<BankConfig>> drum_kit_banks() {
  // Checked first because the iterator below throws on a missing directory.
  if (!std::filesystem::is_directory(kDrumKits)) return std::nullopt;
  BankConfig bank;
  bank.title = "drum kits";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kDrumKits)) {
    const auto extension = entry.path().extension().string();
    // The match is case-sensitive: "kick.WAV" is skipped.
    if (extension == ".wav" || extension == ".flac" || extension == ".aiff") {
      bank.samples.push_back({entry.path().filename(), entry.path()});
    }
  }
  // Directory iteration order is unspecified; sorting makes it repeatable.
  std::ranges::sort(bank.samples, {}, &SampleConfig::resolved_path);
  return std::vector<BankConfig>{std::move(bank)};
}

}  // namespace tolva::bench
