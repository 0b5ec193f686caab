#pragma once
// The configuration records. The reader fills the fields that come from the file;
// load_config fills sample_dir, resolved_path and button_id.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gamepad/button.hpp"

namespace tolva {

struct SampleConfig {
  std::filesystem::path file;
  std::filesystem::path resolved_path;  // sample_dir joined with file

  bool operator==(const SampleConfig&) const = default;
};

struct Gamepad {
  std::optional<std::size_t> device;  // absent: every gamepad
  std::string button;
  GamepadButton button_id = GamepadButton::Unknown;  // resolved from `button`

  bool operator==(const Gamepad&) const = default;
};

struct BankConfig {
  std::string title;
  std::optional<char32_t> key;
  std::optional<Gamepad> gamepad;
  std::vector<SampleConfig> samples;

  bool operator==(const BankConfig&) const = default;
};

struct Config {
  std::vector<BankConfig> banks;
  std::filesystem::path sample_dir;  // the absolute directory that holds the file

  bool operator==(const Config&) const = default;
};

}  // namespace tolva
