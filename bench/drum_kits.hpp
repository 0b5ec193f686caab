#pragma once
// The real sample library the loading benches measure: every drum kit of Debian's
// hydrogen-drumkits package (some 750 WAV, FLAC and AIFF files, 20 minutes of audio, mostly
// 44.1 kHz), in one bank. The benches install nothing.

#include <optional>
#include <vector>

#include "config/config.hpp"

namespace tolva::bench {

inline constexpr const char* kDrumKits = "/usr/share/hydrogen/data/drumkits";
inline constexpr const char* kInstallDrumKits = "apt-get install hydrogen-drumkits";

// One bank with every sample of the drum kits, in path order; nothing when the package is not
// installed.
[[nodiscard]] std::optional<std::vector<BankConfig>> drum_kit_banks();

}  // namespace tolva::bench
