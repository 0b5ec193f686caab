#pragma once
// The strict record reader: the configuration text into a Config (Config, BankConfig, Gamepad,
// SampleConfig). Unknown keys, keys given twice and missing required fields are errors; every
// error names the node's location path and position. sample_dir, resolved_path and button_id
// are left empty.

#include <expected>
#include <string_view>

#include "config/config.hpp"
#include "yaml/reader_error.hpp"

namespace tolva {

[[nodiscard]] std::expected<Config, ReaderError> read_config(std::string_view text);

}  // namespace tolva
