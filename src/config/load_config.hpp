#pragma once
// Loading the configuration: read the file, read the records, work out sample_dir, resolve every
// sample path and every gamepad button name, in exactly that order.

#include <expected>
#include <filesystem>

#include "config/config.hpp"
#include "config/config_error.hpp"

namespace tolva {

// `path` is the absolute path of the configuration file. Writes nothing, changes nothing.
[[nodiscard]] std::expected<Config, ConfigError> load_config(const std::filesystem::path& path);

}  // namespace tolva
