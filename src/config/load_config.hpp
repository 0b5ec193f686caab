#pragma once
// Loading the configuration: read the file, read the records, work out sample_dir, resolve every
// sample path and every gamepad button name, in exactly that order.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

#include "config/config.hpp"
#include "config/config_error.hpp"

namespace tolva {

// The most of a configuration file that is read: room for some two hundred thousand sample lines,
// far more than any real configuration holds, and little enough that /dev/zero or an endless
// pipe given as the configuration costs no more memory than this. A longer input is `IO` with
// "file is larger than the limit of 8 MiB".
inline constexpr std::size_t kConfigSizeLimit = 8 * 1024 * 1024;

// `path` is the absolute path of the configuration file. Writes nothing, changes nothing.
[[nodiscard]] std::expected<Config, ConfigError> load_config(const std::filesystem::path& path);

// The same from the file's text, read by the caller (a reload reads it without waiting, and
// under a lease): everything after the reading.
[[nodiscard]] std::expected<Config, ConfigError> config_from_text(
    std::string_view text, const std::filesystem::path& path);

}  // namespace tolva
