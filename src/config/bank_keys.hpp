#pragma once
// Which bank a typed key plays. The window and the control listener both answer a key, and must
// agree on it: when banks share a key, the later one in the configuration plays.

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "config/config.hpp"

namespace tolva {

// Key character → index of the bank it plays. Every bank counts for the index, with or without a
// key; a key is an exact code point (no case folding, no normalisation).
using BankKeyMap = std::unordered_map<char32_t, std::size_t>;

[[nodiscard]] BankKeyMap banks_by_key(const std::vector<BankConfig>& banks);

}  // namespace tolva
