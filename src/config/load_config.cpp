/*
 * Turns a configuration file, or text already read from one, into a Config whose sample paths and
 * gamepad buttons are resolved. load_config reads the bytes and passes them to config_from_text,
 * so both ways of loading share the same steps from there on. The first step that fails returns
 * its own kind of ConfigError, and no partly resolved Config gets out.
 */
#include "config/load_config.hpp"

#include <map>
#include <string>

#include "base/file_reader.hpp"
#include "base/utf8.hpp"
#include "config/config_reader.hpp"
#include "gamepad/button.hpp"

namespace tolva {
namespace {

// The whole file, or the system's error. A pipe works too (`tolva-sampler <(make-config)`);
// an input longer than any configuration (/dev/zero) ends in FileTooLarge.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  const auto file = open_read_only(path);
  if (!file) return std::unexpected(file.error());
  return read_at_most(*file, kConfigSizeLimit);
}

}  // namespace

std::expected<Config, ConfigError> load_config(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(ConfigError(ConfigError::IO{std::move(text.error())}));
  return config_from_text(*text, path);
}

std::expected<Config, ConfigError> config_from_text(std::string_view text,
                                                    const std::filesystem::path& path) {
  if (!is_valid_utf8(text)) {
    return std::unexpected(ConfigError(ConfigError::IO{
        IoError(IoError::Custom{"InvalidData", "stream did not contain valid UTF-8"})}));
  }

  const std::filesystem::path sample_dir = path.parent_path();

  auto config = read_config(text);
  if (!config) return std::unexpected(ConfigError(ConfigError::Parse{std::move(config.error())}));

  config->sample_dir = sample_dir;

  for (auto& bank : config->banks) {
    // An absolute sample.file replaces sample_dir under operator/: with /a as the directory,
    // kick.wav becomes /a/kick.wav, while /b/kick.wav stays as it is.
    for (auto& sample : bank.samples) sample.resolved_path = sample_dir / sample.file;
  }

  const std::map<std::string_view, GamepadButton> buttons(button_names.begin(), button_names.end());
  for (auto& bank : config->banks) {
    if (!bank.gamepad) continue;
    const auto found = buttons.find(bank.gamepad->button);
    // The search stops at the first bank with an unknown button name, so one error names one
    // button.
    if (found == buttons.end()) {
      return std::unexpected(ConfigError(
          ConfigError::UnknownGamepadButton{bank.gamepad->button, allowed_button_names()}));
    }
    bank.gamepad->button_id = found->second;
  }
  return std::move(*config);
}

}  // namespace tolva
