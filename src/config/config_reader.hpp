#pragma once
// The strict record reader: the configuration text into a Config (Config, BankConfig, Gamepad,
// SampleConfig). Unknown keys, keys given twice and missing required fields are errors; every
// error names the node's location path and position. sample_dir, resolved_path and button_id
// are left empty.

#include <cstdint>
#include <expected>
#include <string_view>

#include "config/config.hpp"
#include "config/reader_error.hpp"

namespace tolva {

// Aliases may add at most this much, measured as the events and scalar bytes they replay
// (see event_cost), on top of a multiple of what the document holds as written.
inline constexpr std::uint64_t alias_budget_base = 100'000;
inline constexpr std::uint64_t alias_budget_factor = 10;

[[nodiscard]] std::expected<Config, ReaderError> read_config(std::string_view text);

}  // namespace tolva
